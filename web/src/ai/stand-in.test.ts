// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startStandIn, type StandIn } from "@/test/ai-stand-in";
import { useApiLogStore } from "@/stores/api-log-store";
import { useCostMeterStore } from "@/stores/cost-meter-store";
import { AnthropicProvider } from "./anthropic";
import { ANSWER_CUT_OFF, CREDENTIAL_UNSENDABLE } from "./errors";
import { fetchOpenAiModelIds, OpenAiProvider } from "./openai";
import type { AiProvider, ChatResult } from "./types";

let server: StandIn;
const noWait = { sleep: () => Promise.resolve(), random: () => 0 };
const msgs = [{ role: "user" as const, content: "hi" }];

beforeAll(async () => {
  server = await startStandIn();
});
afterAll(async () => {
  await server.close();
});
beforeEach(() => {
  server.requests.length = 0;
  useApiLogStore.getState().clear();
  useCostMeterStore.getState().reset();
});

const openai = () =>
  new OpenAiProvider("sk-test", { chat: "gpt-4o", embed: "text-embedding-3-small" }, "default", {
    baseUrl: server.url,
    retry: noWait,
  });

describe("direct providers against the stand-in", () => {
  it("streams Chat Completions deltas in order with usage into the meter and one log entry", async () => {
    server.script({
      sse: [
        'data: {"choices":[{"delta":{"content":"Hel"}}]}\n\nda',
        'ta: {"choices":[{"delta":{"content":"lo"}}]}\n',
        'data: {"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":2}}\ndata: [DONE]\n',
      ],
      delayMs: 5,
    });
    const pieces: string[] = [];
    const result = await openai().chatStream({ messages: msgs }, (p) => pieces.push(p));
    expect(pieces).toEqual(["Hel", "lo"]);
    expect(result).toEqual({ text: "Hello", model: "gpt-4o", truncated: false });
    expect(server.requests[0]?.headers.authorization).toBe("Bearer sk-test");
    const entries = useApiLogStore.getState().entries;
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ status: "ok", label: "OpenAI stream", response: "Hello" });
    expect(useCostMeterStore.getState().byCategory.stream?.promptTokens).toBe(10);
  });

  it("falls back to the Responses API with two log entries", async () => {
    server.script(
      { status: 404, json: { error: { message: "This is not a chat model." } } },
      { json: { output_text: "done", status: "completed", usage: { input_tokens: 3, output_tokens: 1 } } },
    );
    const result = await openai().chat({ messages: msgs });
    expect(result.text).toBe("done");
    expect(server.requests.map((r) => r.path)).toEqual(["/chat/completions", "/responses"]);
    expect(useApiLogStore.getState().entries.map((e) => [e.label, e.status])).toEqual([
      ["OpenAI responses", "ok"],
      ["OpenAI chat", "error"],
    ]);
  });

  it("a mid-stream error keeps the partial text in the log", async () => {
    server.script({
      sse: ['data: {"choices":[{"delta":{"content":"part"}}]}\n', 'data: {"error":{"message":"overloaded"}}\n'],
    });
    await expect(openai().chatStream({ messages: msgs }, () => undefined)).rejects.toMatchObject({
      code: "PROVIDER",
      message: "OpenAI stream: overloaded",
    });
    expect(useApiLogStore.getState().entries[0]).toMatchObject({ status: "error", response: "part" });
    expect(useCostMeterStore.getState().totals.calls).toBe(0);
  });

  it("429s exhaust the retries; a dropped socket is retried; an empty success body is a provider error", async () => {
    const limited = { status: 429, json: { error: { message: "slow down" } }, headers: { "retry-after": "1" } };
    server.script(limited, limited, limited);
    await expect(openai().chat({ messages: msgs })).rejects.toMatchObject({
      code: "PROVIDER",
      status: 429,
      message: "OpenAI: slow down",
    });
    expect(server.requests).toHaveLength(3);

    server.script({ drop: true }, { json: { choices: [{ message: { content: "ok" } }] } });
    expect((await openai().chat({ messages: msgs })).text).toBe("ok");

    server.script({ status: 200, empty: true });
    await expect(openai().chat({ messages: msgs })).rejects.toMatchObject({ code: "PROVIDER", retryable: false });
  });

  // fetch refuses such a header with a TypeError before sending: no retry, and not the network.
  it.each([
    [
      "OpenAI",
      (key: string) =>
        new OpenAiProvider(key, { chat: "gpt-4o", embed: "text-embedding-3-small" }, "default", {
          baseUrl: server.url,
          retry: noWait,
        }),
    ],
    [
      "Anthropic",
      (key: string) => new AnthropicProvider(key, { chat: "claude-sonnet-4" }, { baseUrl: server.url, retry: noWait }),
    ],
  ])("%s: a stored key with a zero-width space is named as the key, not the network", async (prefix, make) => {
    await expect(make("sk-\u200btest").chat({ messages: msgs })).rejects.toMatchObject({
      code: "MISCONFIGURED",
      message: `${prefix}: ${CREDENTIAL_UNSENDABLE}`,
    });
    expect(server.requests).toEqual([]);
  });

  it("abort mid-stream reaches the caller and marks the entry aborted", async () => {
    server.script({
      sse: ['data: {"choices":[{"delta":{"content":"a"}}]}\n', 'data: {"choices":[{"delta":{"content":"b"}}]}\n'],
      delayMs: 200,
    });
    const controller = new AbortController();
    const pending = openai().chatStream({ messages: msgs, signal: controller.signal }, () => {
      controller.abort();
    });
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(useApiLogStore.getState().entries[0]).toMatchObject({
      status: "ok",
      meta: { aborted: true },
      response: "a",
    });
  });

  it("Anthropic streams with its headers and merged usage", async () => {
    server.script({
      sse: [
        'data: {"type":"message_start","message":{"usage":{"input_tokens":7}}}\n',
        'data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}}\n',
        'data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":1}}\n',
        'data: {"type":"message_stop"}\n',
      ],
    });
    const provider = new AnthropicProvider("ak", { chat: "claude-sonnet-4" }, { baseUrl: server.url, retry: noWait });
    const result = await provider.chatStream({ messages: msgs }, () => undefined);
    expect(result).toEqual({ text: "Hi", model: "claude-sonnet-4", truncated: true });
    expect(server.requests[0]?.headers).toMatchObject({
      "x-api-key": "ak",
      "anthropic-version": "2023-06-01",
      "anthropic-dangerous-direct-browser-access": "true",
    });
    expect(useApiLogStore.getState().entries[0]?.meta).toMatchObject({ usage: { input_tokens: 7, output_tokens: 1 } });
  });

  it.each<[string, () => AiProvider, string | undefined, string[], Partial<ChatResult>]>([
    [
      "Chat Completions ended by the content filter",
      () => openai(),
      undefined,
      ['data: {"choices":[{"delta":{"content":"I"},"finish_reason":"content_filter"}]}\n\n', "data: [DONE]\n\n"],
      { truncated: false, stop: "content_filter" },
    ],
    [
      "Responses incomplete by the content filter",
      () => openai(),
      "gpt-5-pro",
      [
        'data: {"type":"response.output_text.delta","delta":"I"}\n\n',
        'data: {"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"content_filter"}}}\n\n',
      ],
      { truncated: false, stop: "content_filter" },
    ],
    [
      "Responses incomplete at the output limit",
      () => openai(),
      "gpt-5-pro",
      [
        'data: {"type":"response.output_text.delta","delta":"I"}\n\n',
        'data: {"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}}}\n\n',
      ],
      { truncated: true },
    ],
    [
      "Anthropic refused",
      () => new AnthropicProvider("ak", { chat: "claude-sonnet-4" }, { baseUrl: server.url, retry: noWait }),
      undefined,
      [
        'data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"I"}}\n\n',
        'data: {"type":"message_delta","delta":{"stop_reason":"refusal"}}\n\n',
        'data: {"type":"message_stop"}\n\n',
      ],
      { truncated: false, stop: "refusal" },
    ],
  ])("%s: the result says how it ended", async (_name, provider, model, sse, ending) => {
    server.script({ sse });
    const result = await provider().chatStream(
      { messages: msgs, ...(model !== undefined ? { model } : {}) },
      () => undefined,
    );
    expect(result).toStrictEqual({ text: "I", model: model ?? result.model, ...ending });
  });

  // Each route's body ends after its first text piece (the connection closed half-way), then
  // once more with only its closing event added.
  const chatPiece = 'data: {"choices":[{"delta":{"content":"I led the failover; I"}}]}\n\n';
  const anthropic = () =>
    new AnthropicProvider("ak", { chat: "claude-sonnet-4" }, { baseUrl: server.url, retry: noWait });
  const routes: [string, () => AiProvider, string | undefined, string, string, string][] = [
    [
      "Chat Completions",
      openai,
      undefined,
      "OpenAI stream",
      chatPiece,
      'data: {"choices":[{"delta":{},"finish_reason":"stop"}]}\n\n',
    ],
    ["Chat Completions (only [DONE])", openai, undefined, "OpenAI stream", chatPiece, "data: [DONE]\n\n"],
    [
      "Responses",
      openai,
      "gpt-5-pro",
      "OpenAI responses stream",
      'data: {"type":"response.output_text.delta","delta":"I led the failover; I"}\n\n',
      'data: {"type":"response.completed","response":{"status":"completed"}}\n\n',
    ],
    [
      "Responses (incomplete)",
      openai,
      "gpt-5-pro",
      "OpenAI responses stream",
      'data: {"type":"response.output_text.delta","delta":"I led the failover; I"}\n\n',
      'data: {"type":"response.incomplete","response":{"status":"incomplete"}}\n\n',
    ],
    [
      "Anthropic Messages",
      anthropic,
      undefined,
      "Anthropic stream",
      'data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"I led the failover; I"}}\n\n',
      'data: {"type":"message_stop"}\n\n',
    ],
  ];

  const request = (model: string | undefined) => ({ messages: msgs, ...(model !== undefined ? { model } : {}) });

  it.each(routes)(
    "%s: a stream that ends before its closing event is cut off, with its part kept",
    async (_n, make, model, label, piece) => {
      server.script({ sse: [piece, 'data: {"choices":[],"usage":{"prompt_tokens":3}}\n\n'], delayMs: 5 });
      const pieces: string[] = [];
      await expect(make().chatStream(request(model), (p) => pieces.push(p))).rejects.toMatchObject({
        code: "PROVIDER",
        message: ANSWER_CUT_OFF,
      });
      expect(pieces).toEqual(["I led the failover; I"]);
      expect(useApiLogStore.getState().entries[0]).toMatchObject({
        label,
        status: "error",
        response: "I led the failover; I",
      });
      expect(useCostMeterStore.getState().totals.calls).toBe(0);
    },
  );

  it.each(routes)(
    "%s: the same stream with its closing event is a whole answer",
    async (_n, make, model, label, piece, close) => {
      server.script({ sse: [piece, close], delayMs: 5 });
      const result = await make().chatStream(request(model), () => undefined);
      expect(result.text).toBe("I led the failover; I");
      expect(useApiLogStore.getState().entries[0]).toMatchObject({ label, status: "ok" });
    },
  );

  it("lists model ids with the key, and names the service's reason when it refuses", async () => {
    server.script(
      { json: { data: [{ id: "gpt-4o" }, { id: "whisper-1" }, { object: "model" }] } },
      { status: 401, json: { error: { message: "Incorrect API key provided" } } },
      { status: 503, json: "busy" },
    );
    expect(await fetchOpenAiModelIds("sk-list", server.url)).toEqual(["gpt-4o", "whisper-1"]);
    expect(server.requests[0]).toMatchObject({ method: "GET", path: "/models" });
    expect(server.requests[0]?.headers.authorization).toBe("Bearer sk-list");
    await expect(fetchOpenAiModelIds("bad", server.url)).rejects.toThrow(
      "Could not list models: Incorrect API key provided",
    );
    await expect(fetchOpenAiModelIds("k", server.url)).rejects.toThrow(
      "Could not list models: 503 Service Unavailable",
    );
    expect(useApiLogStore.getState().entries).toHaveLength(0);
  });

  it.each([
    [
      "OpenAI",
      () =>
        new OpenAiProvider("plainkey-0123456789", { chat: "gpt-4o", embed: "e" }, "default", {
          baseUrl: server.url,
          retry: noWait,
        }),
    ],
    [
      "Anthropic",
      () => new AnthropicProvider("plainkey-0123456789", { chat: "claude" }, { baseUrl: server.url, retry: noWait }),
    ],
  ])("%s: a refusal quoting the key keeps it out of the error and the log", async (_name, make) => {
    server.script({ status: 401, json: { error: { message: "Invalid key plainkey-0123456789 given" } } });
    await expect(make().chat({ messages: msgs })).rejects.toMatchObject({
      code: "AUTH",
      message: expect.stringContaining("Invalid key [token] given") as unknown,
    });
    expect(JSON.stringify(useApiLogStore.getState().entries)).not.toContain("plainkey-0123456789");
  });
});
