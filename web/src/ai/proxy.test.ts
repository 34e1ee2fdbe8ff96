import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { useApiLogStore } from "@/stores/api-log-store";
import { useCostMeterStore } from "@/stores/cost-meter-store";
import { PROVIDER_UNREACHABLE } from "./errors";
import { mapProxyError, ProxyProvider } from "./proxy";

let native: FakeNative;
let token: string | null;
let refreshed: (string | null)[];

beforeEach(() => {
  native = installFakeNative();
  token = "tok-1";
  refreshed = [];
  useApiLogStore.getState().clear();
  useCostMeterStore.getState().reset();
});
afterEach(() => {
  removeBridge();
});

const msgs = [{ role: "user" as const, content: "hi" }];
const provider = (next: string | null = null) =>
  new ProxyProvider(
    "https://svc.test//",
    () => token,
    { chat: "gpt-4o", embed: "text-embedding-3-small" },
    () => "0.1.35",
    () => {
      refreshed.push(next);
      return Promise.resolve(next);
    },
  );

const streamEvent = (args: Record<string, unknown>) => `proxy:stream:${String(args.streamId)}`;
const lastEntry = () => useApiLogStore.getState().entries[0];

describe("mapProxyError", () => {
  it.each([
    [401, undefined, "x", "AUTH", "Your session expired. Reconnect under Settings → Account.", false],
    [200, "unauthorized", "x", "AUTH", "Your session expired. Reconnect under Settings → Account.", false],
    [429, undefined, "x", "RATE_LIMIT", "Rate limited — please retry shortly.", true],
    [403, "rate_limited", "x", "RATE_LIMIT", "Rate limited — please retry shortly.", true],
    [503, "stream_interrupted", "x", "PROVIDER", "The answer was cut off — please ask again.", true],
    [
      500,
      "upstream_config",
      "x",
      "MISCONFIGURED",
      "The AI model is misconfigured on the server — please contact support.",
      false,
    ],
    [502, undefined, "x", "PROVIDER", "The AI server is busy or restarting — please try again in a moment.", true],
    [
      200,
      "service_unavailable",
      "x",
      "PROVIDER",
      "The AI server is busy or restarting — please try again in a moment.",
      true,
    ],
    [400, "bad_request", "model not allowed", "PROVIDER", "Proxy: model not allowed", false],
    [404, undefined, "<!DOCTYPE html><html><body>Not Found</body></html>", "PROVIDER", "Proxy: HTTP 404", false],
    [400, undefined, "bad <b>thing</b>", "PROVIDER", "Proxy: HTTP 400", false],
    [400, undefined, "a < b and c > d", "PROVIDER", "Proxy: a < b and c > d", false],
    [400, undefined, "", "PROVIDER", "Proxy: HTTP 400", false],
    [400, undefined, "y".repeat(201), "PROVIDER", "Proxy: HTTP 400", false],
  ])("%i %s %j → %s", (status, code, detail, expected, message, retryable) => {
    const error = mapProxyError(status, code, detail);
    expect(error).toMatchObject({ name: "ProviderError", code: expected, message, retryable, status });
  });
});

describe("ProxyProvider chat and embed", () => {
  it("posts the body once, trims the base and converts the usage", async () => {
    native.on("proxy_post", () => ({
      status: 200,
      body: {
        content: "answer",
        model: "gpt-4o-mini",
        usage: { promptTokens: 7, completionTokens: 3, totalTokens: 10 },
      },
    }));
    const result = await provider().chat({ messages: msgs, maxTokens: 50, json: true, idempotencyKey: "idem" });
    expect(result).toEqual({ text: "answer", model: "gpt-4o-mini" });
    const [call] = native.calls("proxy_post");
    expect(call).toEqual({
      baseUrl: "https://svc.test",
      token: "tok-1",
      version: "0.1.35",
      path: "/api/llm/chat",
      body: {
        model: "gpt-4o",
        chatChoice: "gpt-4o",
        messages: msgs,
        mode: "normal",
        usageKind: "answer",
        maxTokens: 50,
        json: true,
        idempotencyKey: "idem",
      },
    });
    expect(lastEntry()).toMatchObject({ label: "Proxy chat", status: "ok", response: "answer" });
    expect(useCostMeterStore.getState().byCategory.chat?.promptTokens).toBe(7);
  });

  it("re-mints once on 401 and posts the same body with the new token", async () => {
    let n = 0;
    native.on("proxy_post", () =>
      ++n === 1 ? { status: 401, body: { error: "expired" } } : { status: 200, body: { content: "ok" } },
    );
    const result = await provider("tok-2").chat({ messages: msgs });
    expect(result.text).toBe("ok");
    const calls = native.calls("proxy_post");
    expect(calls.map((c) => c.token)).toEqual(["tok-1", "tok-2"]);
    expect(calls[1]?.body).toEqual(calls[0]?.body);
    expect(refreshed).toEqual(["tok-2"]);
  });

  it.each([
    [
      "401 with a refresher that yields nothing",
      { status: 401, body: {} },
      "AUTH",
      "Your session expired. Reconnect under Settings → Account.",
    ],
    [
      "ok false in a 200 body",
      { status: 200, body: { ok: false, code: "rate_limited" } },
      "RATE_LIMIT",
      "Rate limited — please retry shortly.",
    ],
    ["ok false without detail", { status: 200, body: { ok: false } }, "PROVIDER", "Proxy: Proxy error"],
    [
      "404 with an HTML page",
      { status: 404, body: { error: "<html><h1>404</h1></html>" } },
      "PROVIDER",
      "Proxy: HTTP 404",
    ],
  ])("%s", async (_name, reply, code, message) => {
    native.on("proxy_post", () => reply);
    await expect(provider(null).chat({ messages: msgs })).rejects.toMatchObject({ code, message });
    expect(lastEntry()).toMatchObject({ status: "error", error: message });
    expect(useCostMeterStore.getState().byCategory.chat?.calls ?? 0).toBe(0);
  });

  it("refuses with no token and stops before posting when already aborted", async () => {
    token = "";
    await expect(provider().chat({ messages: msgs })).rejects.toMatchObject({
      code: "NO_PROVIDER",
      message: "Not connected to your account. Sign in under Settings → Account.",
    });
    token = "tok-1";
    const controller = new AbortController();
    controller.abort();
    await expect(provider().chat({ messages: msgs, signal: controller.signal })).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(native.calls("proxy_post")).toHaveLength(0);
    expect(lastEntry()).toMatchObject({ status: "ok", meta: { aborted: true } });
  });

  it("embeds without a second try, and an empty list makes no call", async () => {
    expect(await provider("tok-2").embed([])).toEqual([]);
    native.on("proxy_post", () => ({
      status: 200,
      body: {
        embeddings: [
          [1, 0],
          [0, 1],
        ],
      },
    }));
    expect(await provider("tok-2").embed(["a", "b"])).toEqual([
      [1, 0],
      [0, 1],
    ]);
    expect(native.calls("proxy_post")[0]).toMatchObject({
      path: "/api/llm/embed",
      body: { input: ["a", "b"], model: "text-embedding-3-small" },
    });
    expect(lastEntry()).toMatchObject({ label: "Proxy embed ×2", status: "ok" });
    native.on("proxy_post", () => ({ status: 401, body: {} }));
    await expect(provider("tok-2").embed(["a"])).rejects.toMatchObject({ code: "AUTH" });
    expect(refreshed).toEqual([]);
  });
});

describe("ProxyProvider streams", () => {
  it("passes deltas in order, then removes its listener", async () => {
    let event = "";
    native.on("proxy_stream", (args) => {
      event = streamEvent(args);
      for (const delta of ["Hel", "", "lo"]) native.bridge.deliver(event, { delta });
      return { ok: true, text: "Hello", usage: { promptTokens: 4, completionTokens: 2 } };
    });
    const pieces: string[] = [];
    const result = await provider().chatStream({ messages: msgs }, (p) => pieces.push(p));
    expect(pieces).toEqual(["Hel", "lo"]);
    expect(result).toEqual({ text: "Hello", model: "gpt-4o" });
    expect(native.bridge.handlerCount(event)).toBe(0);
    expect(lastEntry()).toMatchObject({ label: "Proxy stream", status: "ok", response: "Hello" });
    expect(useCostMeterStore.getState().byCategory.stream?.promptTokens).toBe(4);
  });

  it("a failed stream keeps its partial text in the log and removes its listener", async () => {
    let event = "";
    native.on("proxy_stream", (args) => {
      event = streamEvent(args);
      native.bridge.deliver(event, { delta: "part" });
      return { ok: false, status: 503, body: { code: "stream_interrupted", error: "cut" }, partial: "part" };
    });
    await expect(provider().chatStream({ messages: msgs }, () => undefined)).rejects.toMatchObject({
      code: "PROVIDER",
      retryable: true,
      message: "The answer was cut off — please ask again.",
    });
    expect(native.bridge.handlerCount(event)).toBe(0);
    expect(lastEntry()).toMatchObject({ status: "error", response: "part" });
  });

  it("abort cancels the native stream, raises an abort error and cleans up", async () => {
    const controller = new AbortController();
    let event = "";
    let finish: (value: unknown) => void = () => undefined;
    native.on("proxy_stream", (args) => {
      event = streamEvent(args);
      native.bridge.deliver(event, { delta: "so far" });
      return new Promise((resolve) => {
        finish = resolve;
      });
    });
    native.on("proxy_stream_cancel", (args) => {
      finish({ ok: true, text: "so far", usage: null });
      return args.streamId;
    });
    const pending = provider().chatStream({ messages: msgs, signal: controller.signal }, () => undefined);
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    const [stream] = native.calls("proxy_stream");
    expect(native.calls("proxy_stream_cancel")).toEqual([{ streamId: stream?.streamId }]);
    expect(native.bridge.handlerCount(event)).toBe(0);
    expect(lastEntry()).toMatchObject({ status: "ok", response: "so far", meta: { aborted: true } });
    // A later abort of the same signal must not reach a finished stream.
    expect(native.calls("proxy_stream_cancel")).toHaveLength(1);
  });

  it("a 401 run is redone once with the new token and a fresh stream id, answer restarted", async () => {
    const events: string[] = [];
    native.on("proxy_stream", (args) => {
      const event = streamEvent(args);
      events.push(event);
      if (args.token === "tok-1") {
        native.bridge.deliver(event, { delta: "stale" });
        return { ok: false, status: 401, body: { code: "unauthorized" } };
      }
      native.bridge.deliver(event, { delta: "fresh" });
      return { ok: true, usage: null };
    });
    const result = await provider("tok-2").chatStream({ messages: msgs }, () => undefined);
    expect(result.text).toBe("fresh");
    expect(new Set(events).size).toBe(2);
    const bodies = native.calls("proxy_stream").map((c) => c.body);
    expect(bodies[1]).toEqual(bodies[0]);
    for (const event of events) expect(native.bridge.handlerCount(event)).toBe(0);
  });

  it("a command failure other than a lost connection reaches the caller unchanged and cleans up", async () => {
    let event = "";
    native.on("proxy_stream", (args) => {
      event = streamEvent(args);
      // The bridge rejects with the native error record, not an Error.
      // eslint-disable-next-line @typescript-eslint/only-throw-error
      throw { code: "INVALID", message: "invalid input: account base URL not set" };
    });
    await expect(provider().chatStream({ messages: msgs }, () => undefined)).rejects.toMatchObject({
      code: "INVALID",
      message: "invalid input: account base URL not set",
    });
    expect(native.bridge.handlerCount(event)).toBe(0);
  });
});

// What the native commands report when no answer came back, after their own retries: libcurl's
// text after the command's prefix.
const TRANSPORT_FAILURES = [
  "127.0.0.1: Couldn't connect to server",
  "svc.test: Couldn't resolve host name",
  "svc.test: Timeout was reached",
];
const PREFIXES: Record<string, string> = {
  proxy_post: "proxy request failed: ",
  proxy_stream: "stream request failed: ",
};

describe("ProxyProvider without a connection", () => {
  const calls: [string, string, (p: ProxyProvider) => Promise<unknown>][] = [
    ["chat", "proxy_post", (p) => p.chat({ messages: msgs })],
    ["a stream", "proxy_stream", (p) => p.chatStream({ messages: msgs }, () => undefined)],
    ["embed", "proxy_post", (p) => p.embed(["a"])],
  ];
  it.each(
    calls.flatMap(([name, command, call]) =>
      TRANSPORT_FAILURES.map((detail) => [name, `${PREFIXES[command] ?? ""}${detail}`, command, call] as const),
    ),
  )("%s failing with %j reads as the network sentence", async (_name, text, command, call) => {
    native.on(command, () => {
      // eslint-disable-next-line @typescript-eslint/only-throw-error
      throw { code: "IO", message: text };
    });
    await expect(call(provider())).rejects.toMatchObject({ code: "NETWORK", message: PROVIDER_UNREACHABLE });
    expect(lastEntry()).toMatchObject({ status: "error", error: PROVIDER_UNREACHABLE });
  });
});
