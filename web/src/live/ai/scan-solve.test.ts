// @vitest-environment node
// Direct scans against a loopback stand-in of the OpenAI API; managed scans through the fake
// native core's proxy_stream.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ANSWER_CUT_OFF, ANSWER_FILTERED, CREDENTIAL_UNSENDABLE, PROVIDER_UNREACHABLE } from "@/ai/errors";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { closedLoopbackUrl, standInForFile } from "@/test/ai-stand-in";
import { redirectOpenAi } from "@/test/openai-redirect";
import { installFakeNative, removeBridge, type FakeNative } from "@/test/fake-native-window";
import { SCAN_SYSTEM_PROMPT, SCAN_USER_PROMPT, scanFailureText, scanScreenSolve } from "./scan-solve";

const server = standInForFile();
let native: FakeNative;

beforeEach(() => {
  native = installFakeNative();
  useSettingsStore.setState({ ...INITIAL_SETTINGS, appVersion: "0.1.35", refreshToken: undefined } as never);
});
afterEach(() => {
  removeBridge();
});

const DATA_URL = "data:image/png;base64,PNG";
const chatDelta = (content: string) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n`;
const scan = (model: string, reasoningEffort: string, onDelta?: (d: string) => void) =>
  scanScreenSolve({ pngBase64: "PNG", model, reasoningEffort, ...(onDelta ? { onDelta } : {}) });

describe("the prompts", () => {
  it("keep the quoted lines and headings in order, at about the given lengths", () => {
    const quoted = [
      "Read the coding or system-design problem shown in this screenshot and solve it.",
      "### RULE 0 — THE CODE MUST RUN WHEN PASTED, UNCHANGED",
      "Put ALL code in fenced blocks with the language tag (```python). Never indent code with tabs.",
      "### STRUCTURE — ORDERED FOR A LIVE INTERVIEW, NOT FOR AN ESSAY",
      ...[
        "Problem",
        "Insight",
        "Code",
        "Say this while you code",
        "Ask if unclear",
        "Walkthrough",
        "Dry run",
        "Complexity",
        "Edge cases",
      ].map((label, i) => `${String(i + 1)}. **${label}**`),
      "### FORMATTING — THIS IS READ UNDER PRESSURE",
      "### LIBRARIES",
      "If the screenshot does not actually contain a problem, say so plainly instead of guessing.",
    ];
    const at = quoted.map((line) => SCAN_USER_PROMPT.indexOf(line));
    expect(at.every((i) => i >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(SCAN_USER_PROMPT.startsWith(quoted[0] ?? "")).toBe(true);
    expect(SCAN_USER_PROMPT.endsWith(quoted.at(-1) ?? "")).toBe(true);
    expect(Math.abs(SCAN_USER_PROMPT.length - 4258)).toBeLessThan(200);
    expect(Math.abs(SCAN_SYSTEM_PROMPT.length - 527)).toBeLessThan(30);
  });
});

describe("direct scans", () => {
  beforeEach(() => {
    native.secrets.set("ai.apiKey", "sk-scan");
  });

  it.each([
    {
      model: "gpt-5.5-pro",
      effort: "low",
      path: "/responses",
      present: {
        max_output_tokens: 2400,
        reasoning: { effort: "medium" },
        input: [
          { role: "system", content: SCAN_SYSTEM_PROMPT },
          {
            role: "user",
            content: [
              { type: "input_text", text: SCAN_USER_PROMPT },
              { type: "input_image", image_url: DATA_URL, detail: "high" },
            ],
          },
        ],
      },
      absent: ["messages", "max_tokens", "temperature"],
    },
    {
      model: "o3-mini",
      effort: "default",
      path: "/chat/completions",
      present: { max_completion_tokens: 1800 },
      absent: ["reasoning_effort", "temperature", "max_tokens"],
    },
    {
      model: "gpt-5",
      effort: "minimal",
      path: "/chat/completions",
      present: { max_completion_tokens: 1800, reasoning_effort: "low" },
      absent: ["temperature"],
    },
    {
      model: "gpt-4o",
      effort: "high",
      path: "/chat/completions",
      present: { temperature: 0.2, max_tokens: 1800 },
      absent: ["max_completion_tokens", "reasoning_effort"],
    },
  ])("$model with effort $effort", async ({ model, effort, path, present, absent }) => {
    const responses = path === "/responses";
    server.script({
      sse: responses
        ? [
            'data: {"type":"response.created"}\n',
            'data: {"type":"response.output_text.delta","delta":"**Problem**"}\n',
            'data: {"type":"response.completed"}\n',
          ]
        : [chatDelta("**Problem**"), "data: [DONE]\n"],
    });
    const pieces: string[] = [];
    expect(await scan(model, effort, (d) => pieces.push(d))).toBe("**Problem**");
    expect(pieces).toEqual(["**Problem**"]);
    const request = server.requests[0];
    expect(request?.path).toBe(path);
    expect(request?.headers.authorization).toBe("Bearer sk-scan");
    expect(request?.body).toMatchObject({ model, stream: true, ...present });
    for (const key of absent) expect(request?.body).not.toHaveProperty(key);
    if (!responses) {
      expect((request?.body as { messages: unknown }).messages).toEqual([
        { role: "system", content: SCAN_SYSTEM_PROMPT },
        {
          role: "user",
          content: [
            { type: "text", text: SCAN_USER_PROMPT },
            { type: "image_url", image_url: { url: DATA_URL, detail: "high" } },
          ],
        },
      ]);
    }
  });

  it.each([
    {
      reply: { status: 400, json: { error: { message: "Invalid image." } } },
      error: "OpenAI vision request failed: Invalid image.",
    },
    { reply: { status: 502, empty: true as const }, error: "OpenAI vision request failed: 502 Bad Gateway" },
  ])("a refusal: $error", async ({ reply, error }) => {
    server.script(reply);
    await expect(scan("gpt-4o", "default")).rejects.toThrow(error);
  });

  it.each([
    ["gpt-4o", [chatDelta("**Problem** Sum the")]],
    ["gpt-5.5-pro", ['data: {"type":"response.output_text.delta","delta":"**Problem** Sum the"}\n']],
  ])("%s: a solution whose stream ends before its closing event is cut off after its part", async (model, sse) => {
    server.script({ sse });
    const pieces: string[] = [];
    await expect(scan(model, "default", (d) => pieces.push(d))).rejects.toMatchObject({ message: ANSWER_CUT_OFF });
    expect(pieces).toEqual(["**Problem** Sum the"]);
  });

  it.each([
    [
      "gpt-4o",
      ['data: {"error":{"message":"Rate limit reached for gpt-4o"}}\n\n'],
      "OpenAI stream: Rate limit reached for gpt-4o",
    ],
    [
      "gpt-5.5-pro",
      ['data: {"type":"response.failed","response":{"error":{"message":"Rate limit reached"}}}\n\n'],
      "OpenAI responses: Rate limit reached",
    ],
    [
      "gpt-4o",
      [chatDelta("**Problem**"), 'data: {"choices":[{"delta":{},"finish_reason":"content_filter"}]}\n\n'],
      ANSWER_FILTERED,
    ],
    [
      "gpt-5.5-pro",
      [
        'data: {"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"content_filter"}}}\n\n',
      ],
      ANSWER_FILTERED,
    ],
  ])(
    "%s: a stream the provider ends with its error or its content filter fails with the provider's reason",
    async (model, sse, message) => {
      server.script({ sse });
      await expect(scan(model, "default")).rejects.toMatchObject({ message });
    },
  );

  // Neither is WebKit's bare "Load failed", nor a key that cannot be sent worded as the network.
  it.each([
    ["an unreachable provider", "sk-scan", PROVIDER_UNREACHABLE],
    ["a key with a zero-width space", "sk-\u200bscan", `OpenAI: ${CREDENTIAL_UNSENDABLE}`],
  ])("%s fails with words for the user", async (_name, key, message) => {
    native.secrets.set("ai.apiKey", key);
    redirectOpenAi(await closedLoopbackUrl());
    await expect(scan("gpt-4o", "default")).rejects.toMatchObject({ message });
    expect(server.requests).toEqual([]);
  });
});

describe("managed scans", () => {
  const streams: { token: string; streamId: string; body: Record<string, unknown> }[] = [];
  const answer = (...replies: unknown[]) => {
    streams.length = 0;
    native.on("proxy_stream", (args) => {
      streams.push({
        token: String(args.token),
        streamId: String(args.streamId),
        body: args.body as Record<string, unknown>,
      });
      return replies.shift() ?? { ok: false, status: 500 };
    });
  };
  const refresh = vi.fn<() => Promise<string | null>>();

  beforeEach(() => {
    native.secrets.set("account.token", "tok-old");
    useSettingsStore.setState({ accountConnected: true, accountBaseUrl: "", refreshToken: refresh });
    refresh.mockReset();
  });

  it("streams the scan body to the default service and returns the deltas", async () => {
    native.on("proxy_stream", (args) => {
      native.bridge.deliver(`proxy:stream:${String(args.streamId)}`, { delta: "Two " });
      native.bridge.deliver(`proxy:stream:${String(args.streamId)}`, { delta: "pointers." });
      return { ok: true, status: 200 };
    });
    expect(await scan("gpt-4o", "default")).toBe("Two pointers.");
    const [call] = native.calls("proxy_stream");
    expect(call).toMatchObject({ baseUrl: "https://brindlemark.app", token: "tok-old", version: "0.1.35" });
    expect(call?.body).toEqual({
      messages: [
        { role: "system", content: SCAN_SYSTEM_PROMPT },
        {
          role: "user",
          content: [
            { type: "text", text: SCAN_USER_PROMPT },
            { type: "image_url", image_url: { url: DATA_URL, detail: "high" } },
          ],
        },
      ],
      mode: "normal",
      usageKind: "scan",
      maxTokens: 2200,
      idempotencyKey: expect.stringMatching(/^[0-9a-f-]{36}$/) as unknown,
    });
    expect(server.requests).toHaveLength(0);
  });

  it("a 401 refreshes once and retries with the new token under the same key", async () => {
    refresh.mockResolvedValue("tok-new");
    answer({ ok: false, status: 401, body: { code: "unauthorized" } }, { ok: true, status: 200, text: "solved" });
    expect(await scan("gpt-4o", "default")).toBe("solved");
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(streams.map((s) => s.token)).toEqual(["tok-old", "tok-new"]);
    expect(streams[0]?.streamId).not.toBe(streams[1]?.streamId);
    expect(streams[1]?.body.idempotencyKey).toBe(streams[0]?.body.idempotencyKey);
  });

  it.each([
    {
      name: "401 without a re-mint credential",
      reply: { ok: false, status: 401, body: { error: "Session expired" } },
      error: "Session expired",
      attempts: 1,
    },
    {
      name: "a long error text",
      reply: { ok: false, status: 400, body: { error: "x".repeat(200) } },
      error: "Scan failed",
      attempts: 1,
    },
    {
      name: "an HTML page",
      reply: { ok: false, status: 404, body: { error: "<html>nope</html>" } },
      error: "Scan failed",
      attempts: 1,
    },
    {
      name: "a server error",
      reply: { ok: false, status: 500, body: { error: "boom" } },
      error: "The AI server is busy — please try again in a moment.",
      attempts: 1,
    },
    {
      name: "service unavailable",
      reply: { ok: false, status: 200, body: { code: "service_unavailable", error: "later" } },
      error: "The AI server is busy — please try again in a moment.",
      attempts: 1,
    },
    { name: "no status at all", reply: { ok: false }, error: "Scan failed", attempts: 1 },
  ])("$name", async ({ reply, error, attempts }) => {
    refresh.mockResolvedValue(null);
    answer(reply);
    await expect(scan("gpt-4o", "default")).rejects.toThrow(error);
    expect(streams).toHaveLength(attempts);
  });

  it.each([
    "stream request failed: 127.0.0.1: Couldn't connect to server",
    "stream request failed: brindlemark.app: Couldn't resolve host name",
  ])("a service out of reach (%j) reads as the network sentence", async (text) => {
    native.on("proxy_stream", () => {
      // eslint-disable-next-line @typescript-eslint/only-throw-error -- the bridge rejects with the native record
      throw { code: "IO", message: text };
    });
    const failure = await scan("gpt-4o", "default").catch((error: unknown) => error);
    expect(scanFailureText(failure)).toBe(PROVIDER_UNREACHABLE);
  });

  it("without a stored token fails before calling", async () => {
    native.secrets.delete("account.token");
    await expect(scan("gpt-4o", "default")).rejects.toThrow(
      "Not connected to your account. Sign in under Settings → Account.",
    );
    expect(native.calls("proxy_stream")).toHaveLength(0);
  });
});
