// @vitest-environment node
// Node's own fetch against a loopback stand-in of the OpenAI API; the fake native core answers
// the snapshot, secret and managed-stream commands.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ANSWER_CUT_OFF } from "@/ai/errors";
import type { ScreenSnapshot } from "@/lib/api";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { standInForFile } from "@/test/ai-stand-in";
import { installFakeNative, removeBridge, type FakeNative } from "@/test/fake-native-window";
import {
  answerFromScreen,
  buildScreenQuestionContent,
  SCREEN_AWARE_SYSTEM_PROMPT,
  waitForSettledScreen,
} from "./screen-answer";
import { readVisionStream } from "./vision";

const server = standInForFile();
let native: FakeNative;

beforeEach(() => {
  native = installFakeNative();
  useSettingsStore.setState({ ...INITIAL_SETTINGS, modelChat: "gpt-4.1", appVersion: "0.1.35" });
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

const snap = (over: Partial<ScreenSnapshot> = {}): ScreenSnapshot => ({
  pngBase64: "CUR",
  hash: "h",
  prevPngBase64: null,
  prevHash: null,
  revision: 1,
  settled: true,
  stableMs: 900,
  ...over,
});
const image = (b64: string) => ({
  type: "image_url",
  image_url: { url: `data:image/png;base64,${b64}`, detail: "high" },
});
const delta = (content: string) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n`;
const turns = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ question: `q${String(i + 1)}`, answer: String(i + 1).repeat(400) }));

describe("buildScreenQuestionContent", () => {
  it.each([
    {
      name: "no previous image, no prior turns",
      prior: 0,
      previous: null,
      text: "INTERVIEWER JUST ASKED: Why a set?\n\nThe screenshot below is the screen right now.\n",
      images: [image("CUR")],
    },
    {
      name: "a previous image and five prior turns",
      prior: 5,
      previous: "OLD",
      text:
        "INTERVIEWER JUST ASKED: Why a set?\n\nCONVERSATION SO FAR (continuity only):\n" +
        ["3", "4", "5"].map((n) => `Q: q${n}\nA: ${n.repeat(300)}`).join("\n\n") +
        "\n\nTWO screenshots follow. The FIRST is the screen as it was at the previous answer; the SECOND is the screen NOW. Identify what changed and answer about the CURRENT state.\n",
      images: [image("OLD"), image("CUR")],
    },
  ])("$name", ({ prior, previous, text, images }) => {
    const parts = buildScreenQuestionContent("Why a set?", snap(), turns(prior), previous);
    expect(parts).toEqual([{ type: "text", text }, ...images]);
  });
});

describe("waitForSettledScreen", () => {
  const reads = (answers: (ScreenSnapshot | null | "fail")[]) => {
    const at: number[] = [];
    native.on("screen_watch_snapshot", (args) => {
      expect(args.includePrevious).toBe(false);
      at.push(Date.now());
      const next = answers.length > 1 ? answers.shift() : answers[0];
      if (next === "fail") throw new Error("io error: gone");
      return next ?? null;
    });
    return at;
  };

  it.each([
    { name: "no watcher", answers: [null], result: null, count: 1 },
    { name: "a failed read", answers: ["fail" as const], result: null, count: 1 },
    {
      name: "settles on the third read",
      answers: [snap({ settled: false }), snap({ settled: false }), snap({ revision: 3 })],
      result: 3,
      count: 3,
    },
  ])("$name", async ({ answers, result, count }) => {
    vi.useFakeTimers();
    const at = reads(answers);
    const pending = waitForSettledScreen();
    await vi.advanceTimersByTimeAsync(5000);
    const got = await pending;
    expect(got === null ? null : got.revision).toBe(result);
    expect(at).toHaveLength(count);
    expect(at.slice(1).map((t, i) => t - (at[i] ?? 0))).toEqual(Array<number>(count - 1).fill(150));
  });

  it("a screen that never settles gives the last read once 2000 ms have passed", async () => {
    vi.useFakeTimers();
    let revision = 0;
    const at: number[] = [];
    native.on("screen_watch_snapshot", () => {
      at.push(Date.now());
      return snap({ settled: false, revision: ++revision });
    });
    const start = Date.now();
    const pending = waitForSettledScreen();
    await vi.advanceTimersByTimeAsync(1900);
    let done = false;
    void pending.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(400);
    const got = await pending;
    expect(got?.revision).toBe(revision);
    expect((at.at(-1) ?? 0) - start).toBeGreaterThanOrEqual(2000);
    expect((at.at(-2) ?? 0) - start).toBeLessThan(2000);
  });
});

describe("waitForSettledScreen and the wall clock", () => {
  // The wall clock steps once the wait has begun (a laptop waking, an NTP step).
  it.each([
    ["forward", 3_600_000],
    ["backward", -3_600_000],
  ])("a step %s neither cuts nor stretches the 2000 ms", async (_way, step) => {
    vi.useFakeTimers();
    let stepped = false;
    native.on("screen_watch_snapshot", () => {
      if (!stepped) {
        stepped = true;
        const wall = Date.now();
        vi.spyOn(Date, "now").mockImplementation(() => wall + step);
      }
      return snap({ settled: false });
    });
    let done = false;
    void waitForSettledScreen().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1900);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(400);
    expect(done).toBe(true);
    vi.restoreAllMocks();
  });
});

describe("an aborted screen answer", () => {
  it("stops waiting for the screen to settle and fails as aborted, sending nothing", async () => {
    vi.useFakeTimers();
    native.secrets.set("ai.apiKey", "sk-test");
    let reads = 0;
    native.on("screen_watch_snapshot", () => {
      reads++;
      return snap({ settled: false });
    });
    const controller = new AbortController();
    const pending = answerFromScreen({ question: "What does line 3 do?", signal: controller.signal });
    let outcome: unknown = null;
    pending.catch((e: unknown) => (outcome = e));
    await vi.advanceTimersByTimeAsync(200);
    const before = reads;
    controller.abort();
    await vi.advanceTimersByTimeAsync(0);
    expect((outcome as Error | null)?.name).toBe("AbortError");
    await vi.advanceTimersByTimeAsync(3000);
    expect([reads, server.requests.length]).toEqual([before, 0]);
  });
});

describe("answerFromScreen", () => {
  const watcher = (current: ScreenSnapshot | null, previous: string | null) => {
    native.on("screen_watch_snapshot", (args) =>
      args.includePrevious === true ? snap({ pngBase64: "LATER", prevPngBase64: previous }) : current,
    );
  };

  it('answers "" at once without an image, calling no model', async () => {
    for (const current of [null, snap({ pngBase64: "" })]) {
      watcher(current, null);
      native.secrets.set("ai.apiKey", "sk-test");
      expect(await answerFromScreen({ question: "q" })).toBe("");
    }
    expect(server.requests).toHaveLength(0);
    expect(native.calls("proxy_stream")).toHaveLength(0);
  });

  it("streams the direct answer through the event-stream rules", async () => {
    watcher(snap(), "OLD");
    native.secrets.set("ai.apiKey", "sk-test");
    const euro = new TextEncoder().encode(delta("1 €"));
    const cut = euro.indexOf(0xe2) + 1;
    server.script({
      sse: [
        euro.slice(0, cut),
        euro.slice(cut),
        ": keep-alive\nevent: message\ndata: {not json\n\ndata:[DONE]\n",
        delta(" after done"),
        delta("lost: no line break").trimEnd(),
      ],
      delayMs: 5,
    });
    const pieces: string[] = [];
    const text = await answerFromScreen({
      question: "What does line 3 do?",
      priorTurns: turns(1),
      onDelta: (d) => pieces.push(d),
    });
    expect(text).toBe("1 € after done");
    expect(pieces).toEqual(["1 €", " after done"]);
    const request = server.requests[0];
    expect(request?.path).toBe("/chat/completions");
    expect(request?.headers.authorization).toBe("Bearer sk-test");
    expect(request?.body).toEqual({
      model: "gpt-4.1",
      stream: true,
      max_completion_tokens: 900,
      messages: [
        { role: "system", content: SCREEN_AWARE_SYSTEM_PROMPT },
        { role: "user", content: buildScreenQuestionContent("What does line 3 do?", snap(), turns(1), "OLD") },
      ],
    });
  });

  it("a refused direct request fails with the status", async () => {
    watcher(snap(), null);
    native.secrets.set("ai.apiKey", "sk-test");
    server.script({ status: 429, json: { error: { message: "slow down" } } });
    await expect(answerFromScreen({ question: "q" })).rejects.toThrow("Vision request failed: 429");
  });

  it("a direct stream that ends before a finish reason or [DONE] fails as cut off after passing on what came", async () => {
    watcher(snap(), null);
    native.secrets.set("ai.apiKey", "sk-test");
    server.script({ sse: [delta("Line 3 opens the"), delta(" file and")] });
    const pieces: string[] = [];
    await expect(answerFromScreen({ question: "q", onDelta: (d) => pieces.push(d) })).rejects.toMatchObject({
      message: ANSWER_CUT_OFF,
    });
    expect(pieces).toEqual(["Line 3 opens the", " file and"]);
  });

  it("a direct stream aborted midway rejects after passing on what came", async () => {
    watcher(snap(), null);
    native.secrets.set("ai.apiKey", "sk-test");
    server.script({ sse: [delta("first"), delta("second"), delta("third")], delayMs: 300 });
    const controller = new AbortController();
    const pieces: string[] = [];
    const pending = answerFromScreen({
      question: "q",
      signal: controller.signal,
      onDelta: (d) => {
        pieces.push(d);
        controller.abort();
      },
    });
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(pieces).toEqual(["first"]);
  });
});

describe("the managed screen answer", () => {
  beforeEach(() => {
    useSettingsStore.setState({ accountConnected: true, accountBaseUrl: "http://127.0.0.1:9/svc//" });
    native.secrets.set("account.token", "tok-1");
    // An own key stored as well: the connected account wins and the key is left alone.
    native.secrets.set("ai.apiKey", "sk-unused");
    native.on("screen_watch_snapshot", () => snap());
  });

  it("streams through the service with the screen body and ignores the key", async () => {
    native.on("proxy_stream", (args) => {
      native.bridge.deliver(`proxy:stream:${String(args.streamId)}`, { delta: "It " });
      native.bridge.deliver(`proxy:stream:${String(args.streamId)}`, { delta: "loops." });
      return { ok: true, status: 200 };
    });
    const pieces: string[] = [];
    expect(await answerFromScreen({ question: "q", onDelta: (d) => pieces.push(d) })).toBe("It loops.");
    expect(pieces).toEqual(["It ", "loops."]);
    const [call] = native.calls("proxy_stream");
    expect(call).toMatchObject({ baseUrl: "http://127.0.0.1:9/svc", token: "tok-1", version: "0.1.35" });
    expect(call?.body).toMatchObject({ mode: "normal", usageKind: "scan", maxTokens: 900 });
    expect((call?.body as { idempotencyKey: string }).idempotencyKey).toMatch(/^[0-9a-f-]{36}$/);
    expect(native.calls("secret_get").map((a) => a.key)).not.toContain("ai.apiKey");
    expect(native.bridge.handlerCount(`proxy:stream:${String(call?.streamId)}`)).toBe(0);
    expect(server.requests).toHaveLength(0);
  });

  it.each([
    {
      name: "no stored token",
      token: null,
      reply: null,
      error: "Not connected to your account. Sign in under Settings → Account.",
    },
    {
      name: "a refusal with an error text",
      token: "tok-1",
      reply: { ok: false, status: 402, body: { error: "Out of credits" } },
      error: "Out of credits",
    },
    {
      name: "a refusal without one",
      token: "tok-1",
      reply: { ok: false, status: 401, body: {} },
      error: "Screen answer failed",
    },
  ])("$name", async ({ token, reply, error }) => {
    if (token === null) native.secrets.delete("account.token");
    native.on("proxy_stream", () => reply);
    await expect(answerFromScreen({ question: "q" })).rejects.toThrow(error);
    // No refresh on this path.
    expect(native.calls("proxy_stream").length).toBe(token === null ? 0 : 1);
  });

  it("an Anthropic key never goes to OpenAI: without an account the managed path refuses", async () => {
    useSettingsStore.setState({ accountConnected: false, provider: "anthropic" });
    native.secrets.delete("account.token");
    native.secrets.set("ai.apiKey", "sk-ant-secret");
    await expect(answerFromScreen({ question: "q" })).rejects.toThrow("Not connected to your account.");
    expect(server.requests).toHaveLength(0);
  });

  it("an abort that fired already fails before any call", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(answerFromScreen({ question: "q", signal: controller.signal })).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(native.calls("proxy_stream")).toHaveLength(0);
  });

  it("an abort midway cancels the stream and keeps the partial text", async () => {
    let finish: (record: unknown) => void = () => undefined;
    native.on("proxy_stream_cancel", () => {
      // The native side ends a cancelled stream with the text so far.
      finish({ ok: true, status: 200, text: "half" });
      return null;
    });
    native.on("proxy_stream", (args) => {
      const result = new Promise((resolve) => (finish = resolve));
      native.bridge.deliver(`proxy:stream:${String(args.streamId)}`, { delta: "half" });
      return result;
    });
    const controller = new AbortController();
    const text = await answerFromScreen({
      question: "q",
      signal: controller.signal,
      onDelta: () => {
        controller.abort();
      },
    });
    expect(text).toBe("half");
    const [stream] = native.calls("proxy_stream");
    expect(native.calls("proxy_stream_cancel")).toEqual([{ streamId: stream?.streamId }]);
  });
});

describe("readVisionStream", () => {
  const stream = (chunks: string[], cancel: () => void) => {
    const bytes = new TextEncoder();
    return new ReadableStream<Uint8Array>({
      start(c) {
        for (const chunk of chunks) c.enqueue(bytes.encode(chunk));
      },
      cancel,
    });
  };

  it("cancels the reader when the caller fails, and ignores a failing cancel", async () => {
    const cancel = vi.fn();
    const failing = stream([delta("a")], cancel);
    await expect(
      readVisionStream(failing, "chat", () => {
        throw new Error("card gone");
      }),
    ).rejects.toThrow("card gone");
    expect(cancel).toHaveBeenCalledTimes(1);

    const refusing = stream([delta("b"), delta("c")], () => {
      throw new Error("cannot cancel");
    });
    // The caller's failure is what rejects; the refused cancel leaves no stray rejection.
    let seen = "";
    await expect(
      readVisionStream(refusing, "chat", (d) => {
        seen += d;
        if (seen === "bc") throw new Error("enough");
      }),
    ).rejects.toThrow("enough");
  });
});
