import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "@/stores/settings-store";
import { startStandIn, type StandIn } from "@/test/ai-stand-in";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import { redirectOpenAi } from "@/test/openai-redirect";
import { installProxyService, type ProxyService } from "@/test/proxy-service";
import { TRIAGE_SYSTEM_PROMPT } from "./prompts";
import { middleCut, triageTurn } from "./triage-router";

let native: FakeNative;
let service: ProxyService;

beforeEach(() => {
  ({ native, service } = installPageEnv());
  useSettingsStore.setState({ modelChat: "gpt-4o" });
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

const opts = { timeoutMs: 900 };
const decision = (fields: Record<string, unknown>) =>
  JSON.stringify({ action: "answer", query: "Explain GC.", kind: "technical", confidence: 0.8, lang: "en", ...fields });
const sentUser = () => (service.bodies()[0]?.messages as { content: string }[])[1]?.content ?? "";

describe("middleCut", () => {
  it.each([
    ["abcdef", 6, "abcdef"],
    ["abcdefg", 6, "abc … efg"],
    ["abcdefg", 5, "ab … fg"],
  ])("%s to %i", (text, limit, expected) => {
    expect(middleCut(text, limit)).toBe(expected);
  });
});

describe("triageTurn", () => {
  it("sends the router prompt with the cut turn and context", async () => {
    service.script(decision({}));
    const turn = `${"a".repeat(1000)}${"b".repeat(1000)}`;
    const result = await triageTurn(turn, "", opts);
    expect(result).toEqual({ action: "answer", query: "Explain GC.", kind: "technical", confidence: 0.8, lang: "en" });
    const body = service.bodies()[0] ?? {};
    expect(body).toMatchObject({
      json: true,
      temperature: 0,
      maxTokens: 96,
      promptCacheKey: "brindlemark-router-v1",
      model: "gpt-4o",
    });
    expect((body.messages as { role: string; content: string }[])[0]).toEqual({
      role: "system",
      content: TRIAGE_SYSTEM_PROMPT,
    });
    expect(sentUser()).toBe(`RECENT CONTEXT:\n(none)\n\nLATEST TURN:\n${"a".repeat(350)} … ${"b".repeat(350)}`);
  });

  it("cuts the context to 800 characters and takes the router model from the settings", async () => {
    native.settings.set("ai.model.router", "gpt-4.1-nano");
    await useSettingsStore.getState().refresh();
    service.script(decision({}));
    await triageTurn("Why?", `${"c".repeat(500)}${"d".repeat(500)}`, opts);
    expect(sentUser()).toBe(`RECENT CONTEXT:\n${"c".repeat(400)} … ${"d".repeat(400)}\n\nLATEST TURN:\nWhy?`);
    expect(service.bodies()[0]?.model).toBe("gpt-4.1-nano");
  });

  it("a router model changed through the settings store reaches the next call, without a read", async () => {
    native.settings.set("ai.model.router", "gpt-4.1-nano");
    await useSettingsStore.getState().refresh();
    service.script(decision({}));
    await triageTurn("Why?", "", opts);
    await useSettingsStore.getState().setModelRouter("gpt-4.1-mini");
    service.script(decision({}));
    await triageTurn("Why?", "", opts);
    const reads = native.calls("settings_get").filter((c) => c.key === "ai.model.router").length;
    expect([reads, service.bodies().map((b) => b.model)]).toEqual([0, ["gpt-4.1-nano", "gpt-4.1-mini"]]);
  });

  it.each<[string, string, unknown]>([
    ["an unknown kind", decision({ kind: "greeting" }), null],
    ["a confidence of 1.2", decision({ confidence: 1.2 }), null],
    ["a null query", decision({ query: null }), null],
    ["prose instead of JSON", "I think they asked about GC.", null],
    [
      "the prompt's own backchannel example",
      decision({ action: "ignore", query: "", kind: "backchannel", confidence: 0.9 }),
      { action: "ignore", query: "", kind: "filler", confidence: 0.9, lang: "en" },
    ],
    [
      "a fenced answer without query",
      '```json\n{"action":"wait","kind":"continuation"}\n```',
      { action: "wait", query: "", kind: "continuation", confidence: 0.5, lang: "" },
    ],
  ])("%s", async (_name, answer, expected) => {
    service.script(answer);
    expect(await triageTurn("okay great, thanks", "", opts)).toEqual(expected);
    // No repair round.
    expect(service.bodies()).toHaveLength(1);
  });

  it("a failed call, no provider or no shell give null", async () => {
    service.script({ status: 500, body: { error: "down" } });
    expect(await triageTurn("q", "", opts)).toBeNull();
    useSettingsStore.setState({ accountConnected: false });
    expect(await triageTurn("q", "", opts)).toBeNull();
    removeBridge();
    expect(await triageTurn("q", "", opts)).toBeNull();
    expect(native.calls("proxy_post")).toHaveLength(1);
  });

  it("the time limit aborts a call that never answers and removes its timer and listener", async () => {
    vi.useFakeTimers();
    native.on("proxy_post", () => new Promise(() => undefined));
    const caller = new AbortController();
    const added = vi.spyOn(caller.signal, "addEventListener");
    const removed = vi.spyOn(caller.signal, "removeEventListener");
    let settled: unknown = "pending";
    void triageTurn("q", "", { timeoutMs: 900, signal: caller.signal }).then((r) => (settled = r));
    await vi.advanceTimersByTimeAsync(899);
    expect(settled).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
    expect(removed).toHaveBeenCalledWith("abort", added.mock.calls[0]?.[1]);
  });

  it("the caller's abort ends it at once; an answer removes the timer too", async () => {
    native.on("proxy_post", () => new Promise(() => undefined));
    const caller = new AbortController();
    const pending = triageTurn("q", "", { timeoutMs: 60_000, signal: caller.signal });
    await expect.poll(() => native.calls("proxy_post").length).toBe(1);
    caller.abort();
    expect(await pending).toBeNull();

    vi.useFakeTimers();
    service = installProxyService(native);
    service.script(decision({}));
    expect(await triageTurn("q", "", opts)).not.toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("triageTurn with the OpenAI provider", () => {
  let server: StandIn;
  beforeAll(async () => {
    server = await startStandIn();
  });
  afterAll(async () => {
    await server.close();
  });

  it("uses gpt-4o-mini when no router model is set", async () => {
    redirectOpenAi(server.url);
    useSettingsStore.setState({ accountConnected: false, hasApiKey: true, provider: "openai" });
    native.secrets.set("ai.apiKey", "sk-triage-test-0123456789");
    server.script({ json: { choices: [{ message: { content: decision({}) }, finish_reason: "stop" }] } });
    expect(await triageTurn("garbage collection", "", opts)).toMatchObject({ kind: "technical" });
    expect(server.requests[0]?.body).toMatchObject({
      model: "gpt-4o-mini",
      temperature: 0,
      max_tokens: 96,
      response_format: { type: "json_object" },
      prompt_cache_key: "brindlemark-router-v1",
    });
  });
});
