import { describe, expect, it, vi } from "vitest";
import { anthropicBody } from "./anthropic";
import { ProviderError } from "./errors";
import { readEventStream } from "./event-stream";
import { resolveReasoningEffort } from "./models";
import { chatCompletionsBody, responsesBody } from "./openai";
import { parseRetryAfter, withRetry } from "./retry";

const msgs = [{ role: "user" as const, content: "hi" }];

describe("OpenAI bodies", () => {
  it.each([
    ["o3-mini", { temperature: 0.9, maxTokens: 96 }, { max_completion_tokens: 2048 }, ["temperature", "max_tokens"]],
    [
      "gpt-5",
      { maxTokens: 4000, reasoningEffort: "minimal" },
      { max_completion_tokens: 4000, reasoning_effort: "low" },
      ["temperature"],
    ],
    ["gpt-4o", { maxTokens: 96 }, { temperature: 0.4, max_tokens: 96 }, ["max_completion_tokens", "reasoning_effort"]],
    ["o4-mini", { reasoningEffort: "none" }, {}, ["reasoning_effort", "temperature"]],
    ["o4-mini", { reasoningEffort: "default" }, {}, ["reasoning_effort"]],
  ])("%s %j", (model, request, present, absent) => {
    const body = chatCompletionsBody({ messages: msgs, ...request }, model, "default", false);
    expect(body).toMatchObject({ model, messages: msgs, ...present });
    for (const key of absent) expect(body).not.toHaveProperty(key);
  });

  it("streams ask for usage; json and cache key pass through", () => {
    const body = chatCompletionsBody({ messages: msgs, json: true, promptCacheKey: "k" }, "gpt-4o", "default", true);
    expect(body).toMatchObject({
      stream: true,
      stream_options: { include_usage: true },
      response_format: { type: "json_object" },
      prompt_cache_key: "k",
    });
  });

  it.each([
    ["none", "medium"],
    ["low", "medium"],
    ["high", "high"],
    ["default", undefined],
  ])("pro model effort %s sends %s", (effort, sent) => {
    expect(resolveReasoningEffort("gpt-5-pro", effort)).toBe(sent);
    const body = responsesBody(
      { messages: msgs, reasoningEffort: effort, maxTokens: 10, json: true },
      "gpt-5-pro",
      "default",
      false,
    );
    expect(body.reasoning).toEqual(sent === undefined ? undefined : { effort: sent });
    expect(body).toMatchObject({ input: msgs, max_output_tokens: 2048, text: { format: { type: "json_object" } } });
    expect(body).not.toHaveProperty("temperature");
  });
});

describe("Anthropic body", () => {
  it("joins system messages into one cached block", () => {
    const body = anthropicBody(
      {
        messages: [
          { role: "system", content: "A" },
          { role: "user", content: "q" },
          { role: "system", content: "B" },
        ],
      },
      "claude-sonnet-4",
      true,
    );
    expect(body).toEqual({
      model: "claude-sonnet-4",
      system: [{ type: "text", text: "A\n\nB", cache_control: { type: "ephemeral" } }],
      messages: [{ role: "user", content: "q" }],
      max_tokens: 1500,
      temperature: 0.4,
      stream: true,
    });
    expect(anthropicBody({ messages: msgs }, "m", false)).not.toHaveProperty("system");
  });
});

describe("withRetry", () => {
  const http = (status: number, retryAfterMs?: number) =>
    new ProviderError("PROVIDER", `HTTP ${String(status)}`, {
      status,
      retryable: [429, 500, 502, 503, 504].includes(status),
      ...(retryAfterMs !== undefined ? { retryAfterMs } : {}),
    });

  it("waits random backoff below 400 then 800 ms, then raises the last error", async () => {
    const sleeps: number[] = [];
    const fn = vi.fn(() => Promise.reject(http(503)));
    await expect(
      withRetry(fn, {
        random: () => 0.5,
        sleep: (ms) => {
          sleeps.push(ms);
          return Promise.resolve();
        },
      }),
    ).rejects.toMatchObject({ status: 503 });
    expect(fn).toHaveBeenCalledTimes(3);
    expect(sleeps).toEqual([200, 400]);
  });

  it.each([
    [20_000, 20_000],
    [3_600_000, 60_000],
  ])("a retry-after hint of %d ms waits %d ms", async (hint, wait) => {
    const sleeps: number[] = [];
    let n = 0;
    const result = await withRetry(() => (n++ === 0 ? Promise.reject(http(429, hint)) : Promise.resolve("ok")), {
      sleep: (ms) => {
        sleeps.push(ms);
        return Promise.resolve();
      },
    });
    expect(result).toBe("ok");
    expect(sleeps).toEqual([wait]);
  });

  it("does not retry 401, aborts or plain errors; retries network type errors", async () => {
    for (const error of [http(401), new DOMException("x", "AbortError"), new Error("x")]) {
      const fn = vi.fn(() => Promise.reject(error));
      await expect(withRetry(fn, { sleep: () => Promise.resolve() })).rejects.toBe(error);
      expect(fn).toHaveBeenCalledTimes(1);
    }
    const net = vi.fn(() => Promise.reject(new TypeError("fetch failed")));
    await expect(withRetry(net, { sleep: () => Promise.resolve() })).rejects.toBeInstanceOf(TypeError);
    expect(net).toHaveBeenCalledTimes(3);
  });

  it("an abort during the sleep raises the failed try's error", async () => {
    const controller = new AbortController();
    const failure = http(500);
    const fn = vi.fn(() => Promise.reject(failure));
    const pending = withRetry(fn, { signal: controller.signal, random: () => 0.99 });
    setTimeout(() => {
      controller.abort();
    }, 5);
    await expect(pending).rejects.toBe(failure);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it("parses retry-after as seconds or an HTTP date", () => {
    const now = Date.parse("2025-01-01T00:00:00Z");
    const h = (v: string) => new Headers({ "retry-after": v });
    expect(parseRetryAfter(h("20"), now)).toBe(20_000);
    expect(parseRetryAfter(h("Wed, 01 Jan 2025 00:00:05 GMT"), now)).toBe(5000);
    expect(parseRetryAfter(h("soon"), now)).toBeUndefined();
    expect(parseRetryAfter(new Headers(), now)).toBeUndefined();
  });
});

describe("readEventStream", () => {
  it("joins a line and a multi-byte character split across chunks; skips noise", async () => {
    const bytes = new TextEncoder().encode(
      'data: {"t":"h\u00e9\u{1F600}"}\r\n: comment\ndata: [DONE]\ndata: {bad\nevent: x\ndata: {"t":"end"}',
    );
    // Cut inside the emoji and inside the first line.
    const cuts = [5, 13, 15, 40];
    const stream = new ReadableStream<Uint8Array>({
      start(c) {
        let at = 0;
        for (const cut of [...cuts, bytes.length]) {
          c.enqueue(bytes.slice(at, cut));
          at = cut;
        }
        c.close();
      },
    });
    const events: unknown[] = [];
    await readEventStream(stream, (e) => events.push(e));
    expect(events).toEqual([{ t: "h\u00e9\u{1F600}" }, { t: "end" }]);
  });
});
