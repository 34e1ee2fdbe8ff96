// @vitest-environment node
// Node's own fetch, FormData and Blob, so the multipart form is the one a browser would send;
// the fake bridge is installed on a window object of its own.
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { clearProviderCache } from "@/ai";
import { CREDENTIAL_UNSENDABLE, PROVIDER_UNREACHABLE } from "@/ai/errors";
import { useApiLogStore, type ApiLogEntry } from "@/stores/api-log-store";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { standInForFile, type Reply } from "@/test/ai-stand-in";
import { installFakeNative, removeBridge, type FakeNative } from "@/test/fake-native-window";
import { installProxyService } from "@/test/proxy-service";
import { dropPreparedTranscription, prepareTranscription, transcribeChunk } from "./transcribe";

const KEY = "sk-stt-test-0123456789abcdef";
const TOKEN = "tok-account-secret";
const WAV = Buffer.concat([Buffer.from("RIFF$\u0000\u0000\u0000WAVEfmt "), Buffer.alloc(28, 7)]);
const WAV64 = WAV.toString("base64");

const server = standInForFile();
let native: FakeNative;

beforeEach(() => {
  native = installFakeNative();
  // Also drops a refreshToken action a test installed.
  useSettingsStore.setState({ ...INITIAL_SETTINGS, appVersion: "0.1.35", refreshToken: undefined } as never);
  clearProviderCache();
  dropPreparedTranscription();
  useApiLogStore.getState().clear();
});
afterEach(() => {
  removeBridge();
});

/** Stores the texts on the native side and in the window's settings store, as a load would. */
function stored(texts: Record<string, string>): void {
  for (const [key, text] of Object.entries(texts)) native.settings.set(key, text);
  useSettingsStore.getState().applyStored(texts);
}

const entry = (): ApiLogEntry | undefined => useApiLogStore.getState().entries[0];

async function form(): Promise<Record<string, unknown>> {
  const request = server.requests[0];
  if (request === undefined) throw new Error("no request");
  const type = String(request.headers["content-type"]);
  const data = await new Response(new Uint8Array(request.raw), { headers: { "content-type": type } }).formData();
  const out: Record<string, unknown> = {};
  for (const [name, value] of data.entries()) {
    out[name] =
      typeof value === "string"
        ? value
        : { name: value.name, type: value.type, bytes: Buffer.from(await value.arrayBuffer()).equals(WAV) };
  }
  return out;
}

const openAiText = (json: unknown): Reply => ({ json });

describe("transcribeChunk paths", () => {
  it("the local server when its feature is on, without the prompt", async () => {
    stored({
      "feature.localWhisper": "true",
      "ai.stt.localBaseUrl": "http://127.0.0.1:9000//",
      "ai.stt.prompt": "Kafka, Initech",
    });
    installProxyService(native, TOKEN);
    native.on("local_stt_transcribe", () => "hello there");
    expect(await transcribeChunk(WAV64, "en")).toEqual({ text: "hello there" });
    expect(native.calls("local_stt_transcribe")).toEqual([
      { baseUrl: "http://127.0.0.1:9000", wavBase64: WAV64, language: "en" },
    ]);
    expect(entry()).toMatchObject({
      category: "stt",
      label: "Local STT transcribe",
      model: "whisper.cpp",
      status: "ok",
      request: `WAV (base64 ${String(WAV64.length)}) lang=en → http://127.0.0.1:9000/inference`,
      response: "hello there",
    });
    expect(native.calls("proxy_post")).toHaveLength(0);
  });

  it("the managed service while an account is connected", async () => {
    stored({ "ai.stt.prompt": "Kafka, Initech" });
    const service = installProxyService(native, TOKEN);
    useSettingsStore.setState({ accountBaseUrl: "https://svc.test/" });
    service.route("/api/llm/transcribe", () => ({ status: 200, body: { ok: true, text: " hallo\n", language: "de" } }));
    expect(await transcribeChunk(WAV64)).toEqual({ text: "hallo", language: "de" });
    const [call] = native.calls("proxy_post");
    expect(call).toMatchObject({
      baseUrl: "https://svc.test",
      token: TOKEN,
      version: "0.1.35",
      path: "/api/llm/transcribe",
    });
    const body = call?.body as Record<string, unknown>;
    expect(body).toEqual({
      audioBase64: WAV64,
      prompt: "Kafka, Initech",
      idempotencyKey: expect.stringMatching(/^[0-9a-f-]{36}$/) as unknown,
    });
    expect(entry()).toMatchObject({
      label: "Managed STT transcribe",
      model: "managed",
      status: "ok",
      request: `WAV (base64 ${String(WAV64.length)}) → proxy`,
      response: "hallo",
    });
  });

  it.each<[string, string, string, string | undefined, boolean]>([
    ["a whisper model asks for verbose_json", "whisper-1", "verbose_json", "en", false],
    ["another model asks for json", "gpt-4o-transcribe", "json", undefined, false],
    ["the engine's own base64 decoder gives the same file", "whisper-1", "verbose_json", "en", true],
  ])("the OpenAI API: %s", async (_name, model, format, language, engineDecoder) => {
    if (engineDecoder) {
      // As WebKit has it; Node's runtime here does not.
      const decode = vi.fn((text: string) => new Uint8Array(Buffer.from(text, "base64")));
      vi.stubGlobal("Uint8Array", Object.assign(class extends Uint8Array {}, { fromBase64: decode }));
      onTestFinished(() => {
        vi.unstubAllGlobals();
        expect(decode).toHaveBeenCalledWith(WAV64);
      });
    }
    native.secrets.set("ai.apiKey", KEY);
    stored({ "ai.stt.prompt": "Kafka, Initech" });
    useSettingsStore.setState({ modelStt: model });
    server.script(openAiText({ text: "  hello there \n", ...(language !== undefined ? { language: "english" } : {}) }));
    const result = await transcribeChunk(WAV64, language ?? "auto");
    expect(result).toEqual(
      language !== undefined ? { text: "hello there", language: "english" } : { text: "hello there" },
    );
    const request = server.requests[0];
    expect(request?.path).toBe("/audio/transcriptions");
    expect(request?.headers.authorization).toBe(`Bearer ${KEY}`);
    expect(await form()).toEqual({
      file: { name: "chunk.wav", type: "audio/wav", bytes: true },
      model,
      response_format: format,
      ...(language !== undefined ? { language } : {}),
      prompt: "Kafka, Initech",
    });
    expect(entry()).toMatchObject({
      label: "Whisper transcribe",
      model,
      status: "ok",
      request: `WAV ${String(WAV.length)} bytes${language !== undefined ? ` lang=${language}` : ""} → openai`,
      response: "hello there",
    });
  });

  it.each<[string, string | undefined, string | null, string | null, unknown]>([
    ["a given language", "de", "en", null, "de"],
    ["auto falls back to the stored language", "auto", "en", null, "en"],
    ["none falls back too", undefined, "tr", null, "tr"],
    ["auto twice sends none", "auto", "auto", null, undefined],
    ["an empty stored language sends none", "", "", null, undefined],
    ["a redacted prompt is never sent", "de", null, "__redacted__", "de"],
  ])("%s", async (_name, given, storedLanguage, prompt, language) => {
    stored({
      ...(storedLanguage !== null ? { "ai.language": storedLanguage } : {}),
      ...(prompt !== null ? { "ai.stt.prompt": prompt } : {}),
    });
    const service = installProxyService(native, TOKEN);
    service.route("/api/llm/transcribe", () => ({ status: 200, body: { ok: true, text: "x" } }));
    await transcribeChunk(WAV64, given);
    const body = service.bodies("/api/llm/transcribe")[0];
    expect(body?.language).toBe(language);
    expect(body && "prompt" in body).toBe(false);
  });

  it("a setting changed through the store reaches the next chunk, and no chunk reads a setting", async () => {
    native.secrets.set("ai.apiKey", KEY);
    await useSettingsStore.getState().setSettings({ sttPrompt: "Kafka", language: "en" });
    server.script(openAiText({ text: "x" }), openAiText({ text: "y" }));
    await transcribeChunk(WAV64);
    await useSettingsStore.getState().setSettings({ sttPrompt: "Initech", language: "de" });
    await transcribeChunk(WAV64);
    const forms = [await form()];
    server.requests.shift();
    forms.push(await form());
    expect(forms.map((f) => [f.language, f.prompt])).toEqual([
      ["en", "Kafka"],
      ["de", "Initech"],
    ]);
    await useSettingsStore.getState().setFeature("localWhisper", true);
    native.on("local_stt_transcribe", () => "local");
    expect(await transcribeChunk(WAV64)).toEqual({ text: "local" });
    expect(native.calls("settings_get")).toHaveLength(0);
  });

  it("a key read started while the speech goes on serves its chunk: no read when it arrives", async () => {
    native.secrets.set("ai.apiKey", KEY);
    server.script(openAiText({ text: "x" }));
    const reads = () => native.calls("secret_get").length;
    prepareTranscription();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(reads()).toBe(1);
    expect(await transcribeChunk(WAV64, "en")).toEqual({ text: "x" });
    expect(reads()).toBe(1);
    expect(server.requests[0]?.headers.authorization).toBe(`Bearer ${KEY}`);
  });

  it("one key read ahead per 1.5 s; a chunk takes one at most 3 s old, and only once", async () => {
    vi.useFakeTimers({ toFake: ["performance"] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    native.secrets.set("ai.apiKey", KEY);
    server.script(openAiText({ text: "x" }), openAiText({ text: "y" }), openAiText({ text: "z" }));
    const reads = () => native.calls("secret_get").length;
    const steps: number[] = [];
    const note = async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      steps.push(reads());
    };
    prepareTranscription();
    await note();
    vi.advanceTimersByTime(1000); // at 1 s
    prepareTranscription(); // fresh: nothing new
    await note();
    vi.advanceTimersByTime(600); // at 1.6 s
    prepareTranscription(); // renewed
    await note();
    vi.advanceTimersByTime(3100); // at 4.7 s the renewed read is 3.1 s old: read again
    await transcribeChunk(WAV64, "en");
    await note();
    vi.advanceTimersByTime(100); // at 4.8 s
    prepareTranscription();
    await transcribeChunk(WAV64, "en"); // takes it
    await note();
    await transcribeChunk(WAV64, "en"); // taken: read again
    await note();
    expect(steps).toEqual([1, 1, 2, 3, 4, 5]);
    expect(server.requests).toHaveLength(3);
  });

  it("outside the desktop shell nothing is sent", async () => {
    removeBridge();
    expect(await transcribeChunk(WAV64, "en")).toEqual({ text: "" });
    expect(useApiLogStore.getState().entries).toHaveLength(0);
  });
});

describe("transcribeChunk errors", () => {
  it("the local server's failure with the guidance", async () => {
    stored({ "feature.localWhisper": "true" });
    native.fail("local_stt_transcribe", { code: "IO", message: "local STT request failed: connection refused" });
    await expect(transcribeChunk(WAV64)).rejects.toThrow(
      "Local STT failed: local STT request failed: connection refused. Check Settings → Advanced → Local transcription — the dot must be green; if it's stuck, open the server log.",
    );
    expect(entry()).toMatchObject({
      label: "Local STT transcribe",
      status: "error",
      error: "local STT request failed: connection refused",
    });
  });

  it.each<[string, { status: number; body: unknown }, string]>([
    ["a 502", { status: 502, body: { error: "Bad gateway" } }, "Transcription server is busy — please retry."],
    [
      "a 400 with an HTML page",
      { status: 400, body: { error: "<html><body>Bad Request</body></html>" } },
      "Managed transcription failed: HTTP 400",
    ],
    [
      "a 413 with a short reason",
      { status: 413, body: { error: "audio too long" } },
      "Managed transcription failed: audio too long",
    ],
    [
      "a 400 with a long reason",
      { status: 400, body: { error: "e".repeat(160) } },
      "Managed transcription failed: HTTP 400",
    ],
    [
      "a refusal in an ok reply",
      { status: 200, body: { ok: false, error: "quota exceeded" } },
      "Managed transcription failed: quota exceeded",
    ],
    [
      "a refusal in an ok reply with an HTML page",
      { status: 200, body: { ok: false, error: "<html>quota</html>" } },
      "Managed transcription failed",
    ],
    ["a bare refusal", { status: 200, body: { ok: false } }, "Managed transcription failed"],
    [
      "an unauthorized reply with nothing to re-mint",
      { status: 401, body: { error: "unauthorized" } },
      "Managed transcription failed: unauthorized",
    ],
  ])("managed: %s", async (_name, reply, message) => {
    const service = installProxyService(native, TOKEN);
    service.route("/api/llm/transcribe", () => reply);
    await expect(transcribeChunk(WAV64)).rejects.toThrow(message);
    expect(entry()).toMatchObject({ label: "Managed STT transcribe", status: "error", error: message });
  });

  it("managed: a chunk whose post got no answer fails in the network sentence, not in libcurl's words", async () => {
    installProxyService(native, TOKEN);
    native.fail("proxy_post", { code: "IO", message: "proxy request failed: 127.0.0.1: Couldn't connect to server" });
    await expect(transcribeChunk(WAV64)).rejects.toThrow(PROVIDER_UNREACHABLE);
    expect(entry()).toMatchObject({ label: "Managed STT transcribe", status: "error", error: PROVIDER_UNREACHABLE });
  });

  it("managed: without a token it asks for sign-in", async () => {
    useSettingsStore.setState({ accountConnected: true });
    await expect(transcribeChunk(WAV64)).rejects.toThrow(
      "Not connected to your account. Sign in under Settings → Account.",
    );
    expect(native.calls("proxy_post")).toHaveLength(0);
  });

  it("managed: an unauthorized reply is re-minted once and posted again with the same key", async () => {
    const service = installProxyService(native, TOKEN);
    const refresh = vi.fn(() => Promise.resolve("tok-fresh"));
    useSettingsStore.setState({ refreshToken: refresh } as never);
    service.route("/api/llm/transcribe", (_body, token) =>
      token === "tok-fresh"
        ? { status: 200, body: { ok: true, text: "again" } }
        : { status: 200, body: { ok: false, code: "unauthorized" } },
    );
    expect(await transcribeChunk(WAV64)).toEqual({ text: "again" });
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(service.tokens).toEqual([TOKEN, "tok-fresh"]);
    const [first, second] = service.bodies("/api/llm/transcribe");
    expect(second?.idempotencyKey).toBe(first?.idempotencyKey);
    await transcribeChunk(WAV64);
    expect(service.bodies("/api/llm/transcribe")[2]?.idempotencyKey).not.toBe(first?.idempotencyKey);
  });

  it.each<[string, () => void, Reply | null, string]>([
    ["no key", () => undefined, null, "No API key configured for transcription."],
    [
      "another provider",
      () => {
        native.secrets.set("ai.apiKey", KEY);
        stored({ "ai.provider": "anthropic" });
      },
      null,
      'Speech-to-text is not available for provider "anthropic". Use OpenAI for live transcription.',
    ],
    [
      "an error with a message",
      () => native.secrets.set("ai.apiKey", KEY),
      { status: 400, json: { error: { message: "Audio file is too short." } } },
      "Transcription failed: Audio file is too short.",
    ],
    [
      "an error without a body",
      () => native.secrets.set("ai.apiKey", KEY),
      { status: 503, empty: true },
      "Transcription failed: 503 Service Unavailable",
    ],
  ])("OpenAI: %s", async (_name, setup, reply, message) => {
    setup();
    if (reply !== null) server.script(reply);
    await expect(transcribeChunk(WAV64)).rejects.toThrow(message);
    // No retry.
    expect(server.requests).toHaveLength(reply === null ? 0 : 1);
  });

  it("a stored key no header can carry is named, and nothing is sent", async () => {
    native.secrets.set("ai.apiKey", "sk-\u200bstt");
    const message = `Transcription failed: ${CREDENTIAL_UNSENDABLE}`;
    await expect(transcribeChunk(WAV64)).rejects.toThrow(message);
    expect(server.requests).toHaveLength(0);
    expect(entry()).toMatchObject({ label: "Whisper transcribe", status: "error", error: message });
  });

  it("no error text or log entry holds the key or token", async () => {
    const warn = vi.spyOn(console, "warn");
    const error = vi.spyOn(console, "error");
    native.secrets.set("ai.apiKey", "plainkey-without-prefix-42");
    server.script({
      status: 401,
      json: { error: { message: "Incorrect API key provided: plainkey-without-prefix-42." } },
    });
    await expect(transcribeChunk(WAV64)).rejects.toThrow("Transcription failed: Incorrect API key provided: [token].");

    const service = installProxyService(native, "tok-plain-777");
    service.route("/api/llm/transcribe", () => ({ status: 403, body: { error: "token tok-plain-777 revoked" } }));
    await expect(transcribeChunk(WAV64)).rejects.toThrow("Managed transcription failed: token [token] revoked");

    const logged = JSON.stringify(useApiLogStore.getState().entries);
    expect(logged).not.toContain("plainkey-without-prefix-42");
    expect(logged).not.toContain("tok-plain-777");
    expect(warn).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });
});
