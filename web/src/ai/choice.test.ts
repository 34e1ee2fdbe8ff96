import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { embedText, embedTexts } from "./embed";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { AnthropicProvider } from "./anthropic";
import { clearEmbedCache, embedCached } from "./embed-cache";
import {
  clearProviderCache,
  getEmbedProvider,
  getProvider,
  listOpenAiModels,
  prepareProviders,
  setProxyToken,
} from "./index";
import { classifyModels } from "./model-list";
import { OpenAiProvider } from "./openai";
import { ProxyProvider } from "./proxy";
import { standInForFile } from "@/test/ai-stand-in";

const server = standInForFile();
let native: FakeNative;

const settings = (patch: Partial<typeof INITIAL_SETTINGS>) => {
  useSettingsStore.setState(patch);
};

beforeEach(() => {
  native = installFakeNative();
  useSettingsStore.setState({
    ...INITIAL_SETTINGS,
    provider: "openai",
    modelChat: "gpt-4o",
    modelEmbed: "text-embedding-3-small",
  });
  clearProviderCache();
  clearEmbedCache();
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

describe("getProvider and getEmbedProvider", () => {
  it("outside the shell neither exists and no models are listed", async () => {
    removeBridge();
    const preview = { code: "NO_PROVIDER", message: "AI provider unavailable in browser preview." };
    await expect(getProvider()).rejects.toMatchObject(preview);
    await expect(getEmbedProvider()).rejects.toMatchObject(preview);
    expect(await listOpenAiModels()).toBeNull();
  });

  it("with no account and no key both refuse", async () => {
    await expect(getProvider()).rejects.toMatchObject({
      code: "NO_PROVIDER",
      message: expect.stringContaining("Settings → Account") as unknown,
    });
    await expect(getEmbedProvider()).rejects.toMatchObject({
      code: "NO_PROVIDER",
      message: "No API key configured. Add one in Settings.",
    });
    expect(await listOpenAiModels()).toBeNull();
  });

  it.each([
    ["openai", "sk-proj-1", OpenAiProvider, OpenAiProvider],
    ["something-else", "sk-proj-1", OpenAiProvider, OpenAiProvider],
    ["anthropic", "sk-proj-1", AnthropicProvider, OpenAiProvider],
    ["anthropic", "sk-ant-api03-x", AnthropicProvider, null],
  ])("provider %s with key %s", async (provider, key, chatClass, embedClass) => {
    native.secrets.set("ai.apiKey", key);
    settings({ provider, hasApiKey: true });
    const chat = await getProvider();
    expect(chat).toBeInstanceOf(chatClass);
    expect(await getProvider()).toBe(chat);
    if (embedClass === null) {
      await expect(getEmbedProvider()).rejects.toMatchObject({
        code: "NO_EMBEDDER",
        message:
          "Anthropic has no embeddings endpoint and no OpenAI key is configured for RAG. Use OpenAI, or add an OpenAI key.",
      });
      return;
    }
    const embed = await getEmbedProvider();
    expect(embed).toBeInstanceOf(embedClass);
    expect(await getEmbedProvider()).toBe(embed);
    // For OpenAI the one provider both chats and embeds.
    if (chatClass === OpenAiProvider) expect(embed).toBe(chat);
  });

  it("rebuilds on a settings or key change and keeps the provider otherwise", async () => {
    native.secrets.set("ai.apiKey", "sk-1");
    settings({ hasApiKey: true });
    const first = await getProvider();
    settings({ budgetCapUsd: 5 });
    expect(await getProvider()).toBe(first);
    settings({ modelChat: "gpt-5" });
    const second = await getProvider();
    expect(second).not.toBe(first);
    native.secrets.set("ai.apiKey", "sk-2");
    expect(await getProvider()).not.toBe(second);
  });

  it("an account wins over a key and reads its token at each call", async () => {
    native.secrets.set("ai.apiKey", "sk-1");
    native.secrets.set("account.token", "tok-a");
    settings({ hasApiKey: true, accountConnected: true, accountBaseUrl: "https://svc.test/", appVersion: "0.1.35" });
    native.on("proxy_post", () => ({ status: 200, body: { content: "hi", embeddings: [[1]] } }));
    const proxy = await getProvider();
    expect(proxy).toBeInstanceOf(ProxyProvider);
    expect(await getEmbedProvider()).toBe(proxy);

    await proxy.chat({ messages: [{ role: "user", content: "q" }] });
    setProxyToken("tok-b");
    await proxy.chat({ messages: [{ role: "user", content: "q" }] });
    expect(native.calls("proxy_post").map((c) => [c.baseUrl, c.token, c.version])).toEqual([
      ["https://svc.test", "tok-a", "0.1.35"],
      ["https://svc.test", "tok-b", "0.1.35"],
    ]);

    clearProviderCache();
    await expect(proxy.chat({ messages: [] })).rejects.toMatchObject({
      code: "NO_PROVIDER",
      message: "Not connected to your account. Sign in under Settings → Account.",
    });
    native.secrets.delete("account.token");
    await expect(getProvider()).rejects.toMatchObject({
      code: "NO_PROVIDER",
      message: "Account session missing. Reconnect under Settings → Account.",
    });
  });
});

describe("the chat model", () => {
  // Blank or padded as a hand-edited settings table or an older version may hold it.
  it.each([
    ["  gpt-5-mini ", "gpt-5-mini"],
    ["", "gpt-4o"],
    ["   ", "gpt-4o"],
  ])("stored %j, every route asks for %j", async (stored, sent) => {
    settings({ modelChat: stored, hasApiKey: true });
    native.secrets.set("ai.apiKey", "sk-1");
    server.script({ json: { choices: [{ message: { content: "hi" } }] } });
    await (await getProvider()).chat({ messages: [{ role: "user", content: "q" }] });

    native.secrets.set("account.token", "tok-a");
    settings({ accountConnected: true });
    native.on("proxy_post", () => ({ status: 200, body: { content: "hi" } }));
    await (await getProvider()).chat({ messages: [{ role: "user", content: "q" }] });

    const proxied = native.calls("proxy_post")[0]?.body as { model?: unknown; chatChoice?: unknown };
    expect([(server.requests[0]?.body as { model?: unknown }).model, proxied.model, proxied.chatChoice]).toEqual([
      sent,
      sent,
      sent,
    ]);
  });
});

describe("key reads", () => {
  const keyReads = () => native.calls("secret_get").length;

  it("the embedding provider of an OpenAI key reads the key once and is the chat provider", async () => {
    native.secrets.set("ai.apiKey", "sk-1");
    settings({ hasApiKey: true });
    const embed = await getEmbedProvider();
    expect(keyReads()).toBe(1);
    expect(await getProvider()).toBe(embed);
  });

  it("reads prepared ahead serve the calls of the next three seconds; later calls read again", async () => {
    vi.useFakeTimers({ toFake: ["performance"] });
    native.secrets.set("ai.apiKey", "sk-1");
    settings({ hasApiKey: true });
    prepareProviders();
    const chat = await getProvider();
    expect(await getEmbedProvider()).toBe(chat);
    await getProvider();
    expect(keyReads()).toBe(2);
    native.secrets.set("ai.apiKey", "sk-2");
    vi.advanceTimersByTime(2999);
    expect(await getProvider()).toBe(chat);
    vi.advanceTimersByTime(1);
    const next = await getProvider();
    expect([keyReads(), next === chat]).toEqual([3, false]);
  });

  it("a settings change drops the prepared reads", async () => {
    native.secrets.set("ai.apiKey", "sk-1");
    settings({ hasApiKey: true });
    prepareProviders();
    const chat = await getProvider();
    settings({ modelChat: "gpt-5" });
    const next = await getProvider();
    expect([keyReads(), next === chat]).toEqual([3, false]);
  });
});

describe("embedding cache reset and embedTexts", () => {
  it.each([
    [{ modelEmbed: "text-embedding-3-large" }, true],
    [{ provider: "anthropic" }, true],
    [{ accountBaseUrl: "https://other.test" }, true],
    [{ modelChat: "gpt-5" }, false],
    [{ reasoningEffort: "high" }, false],
  ])("changing %j empties the cache: %s", async (patch, emptied) => {
    let calls = 0;
    const embed = () => Promise.resolve([++calls]);
    await embedCached("text", embed);
    settings(patch);
    await embedCached("text", embed);
    expect(calls).toBe(emptied ? 2 : 1);
  });

  it("sends only the missing non-empty texts in one request", async () => {
    native.secrets.set("account.token", "tok");
    settings({ accountConnected: true, accountBaseUrl: "https://svc.test" });
    native.on("proxy_post", (args) => {
      const input = (args.body as { input: string[] }).input;
      return { status: 200, body: { embeddings: input.map((t) => [t.length]) } };
    });
    expect(await embedTexts([])).toEqual([]);
    expect(await embedText("")).toEqual([]);
    expect(native.calls("proxy_post")).toHaveLength(0);

    expect(await embedText("ab")).toEqual([2]);
    expect(await embedTexts(["ab", "", "xyz", "q"])).toEqual([[2], [], [3], [1]]);
    expect(native.calls("proxy_post").map((c) => (c.body as { input: string[] }).input)).toEqual([
      ["ab"],
      ["xyz", "q"],
    ]);
    expect(await embedTexts(["q", "xyz"])).toEqual([[1], [3]]);
    expect(native.calls("proxy_post")).toHaveLength(2);
  });

  it("provider failures pass through unchanged and cache nothing", async () => {
    await expect(embedText("a")).rejects.toMatchObject({ code: "NO_PROVIDER" });
    native.secrets.set("account.token", "tok");
    settings({ accountConnected: true, accountBaseUrl: "https://svc.test" });
    native.on("proxy_post", () => ({ status: 429, body: {} }));
    await expect(embedTexts(["a"])).rejects.toMatchObject({ code: "RATE_LIMIT", status: 429 });
    native.on("proxy_post", () => ({ status: 200, body: { embeddings: [[9]] } }));
    expect(await embedText("a")).toEqual([9]);
  });
});

describe("classifyModels", () => {
  it("sorts distinct ids and splits them into classes", () => {
    const ids = [
      "gpt-4o-realtime-preview",
      "o1",
      "gpt-4o-transcribe",
      "text-embedding-3-small",
      "gpt-4o",
      "whisper-1",
      "o1",
      "chatgpt-4o-latest",
      "o9-mini",
      "dall-e-3",
      "gpt-4o-mini-tts",
      "gpt-4o-search-preview",
      "omni-moderation-latest",
      "computer-use-preview",
      "babbage-002",
      "gpt-image-1",
      "gpt-4o-audio-preview",
      "Gpt-4",
    ];
    const classes = classifyModels(ids);
    expect(classes.all).toEqual([...new Set(ids)].sort());
    expect(classes.all[0]).toBe("Gpt-4");
    expect(classes.chat).toEqual(["chatgpt-4o-latest", "gpt-4o", "o1", "o9-mini"]);
    expect(classes.embed).toEqual(["text-embedding-3-small"]);
    expect(classes.stt).toEqual(["gpt-4o-transcribe", "whisper-1"]);
  });
});
