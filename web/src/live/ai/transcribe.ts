// Transcription of one audio chunk of the live copilot, on one of three paths: the local
// speech-to-text server, the managed service while an account is connected, or the OpenAI API
// with the user's key. Each call is one call-log entry; failures are plain errors with the
// texts the live page shows, and never carry the key or token used.

import { OPENAI_BASE_URL } from "@/ai/base-urls";
import { CREDENTIAL_UNSENDABLE } from "@/ai/errors";
import { withoutSecrets } from "@/ai/http";
import { record } from "@/ai/json";
import { accountBaseUrl, managedCommands } from "@/ai/managed";
import { api, type ProxyReply } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { READ_AHEAD_MS, ReadAhead } from "@/lib/read-ahead";
import { apiLog, errorText } from "@/ai/api-log";
import { fitsHeaderValue } from "@/settings/api-key";
import { SETTINGS, SETTING_KEYS as K } from "@/settings/settings-keys";
import { useSettingsStore } from "@/stores/settings-store";

export interface TranscriptionResult {
  text: string;
  /** The language the service reported, when it reported one. */
  language?: string;
}

const TRANSCRIBE_PATH = "/api/llm/transcribe";
const LOCAL_STT_GUIDANCE =
  "Check Settings → Advanced → Local transcription — the dot must be green; if it's stuck, open the server log.";

const automatic = (language: string) => language === "" || language === "auto";

interface Chunk {
  wavBase64: string;
  language: string | undefined;
  prompt: string | undefined;
}

const languagePart = (chunk: Chunk) => (chunk.language !== undefined ? ` lang=${chunk.language}` : "");

async function viaLocalServer(chunk: Chunk): Promise<TranscriptionResult> {
  const s = useSettingsStore.getState();
  const base = (s.localSttBaseUrl || SETTINGS.localSttBaseUrl.default).replace(/\/+$/, "");
  // The log names the stored model; without one, the server program.
  const model = s.storedText("localSttModel") ?? "";
  const entry = apiLog.begin({
    category: "stt",
    label: "Local STT transcribe",
    model: model || "whisper.cpp",
    request: `WAV (base64 ${String(chunk.wavBase64.length)})${languagePart(chunk)} → ${base}/inference`,
  });
  try {
    // The local server is not given the prompt.
    const text = await api.localStt.transcribe(base, chunk.wavBase64, chunk.language ?? null);
    entry.ok({ response: text });
    return { text };
  } catch (error) {
    entry.fail(error);
    throw new Error(`Local STT failed: ${errorText(error)}. ${LOCAL_STT_GUIDANCE}`, { cause: error });
  }
}

/** A service error text fit to show: short, plain text. */
function shownDetail(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" && value.length < 160 && !value.includes("<") ? value : undefined;
}

/** A fresh account token from the store's re-mint action, which the account code installs. */
function remintToken(): Promise<string | null | undefined> {
  const { refreshToken } = useSettingsStore.getState() as {
    refreshToken?: () => Promise<string | null | undefined>;
  };
  return refreshToken !== undefined ? refreshToken() : Promise.resolve(null);
}

const unauthorized = (reply: ProxyReply) => reply.status === 401 || record(reply.body)?.code === "unauthorized";

function managedResult(reply: ProxyReply): TranscriptionResult {
  const body = record(reply.body);
  if (reply.status >= 500) throw new Error("Transcription server is busy — please retry.");
  if (reply.status < 200 || reply.status > 299) {
    throw new Error(`Managed transcription failed: ${shownDetail(body?.error) ?? `HTTP ${String(reply.status)}`}`);
  }
  if (body?.ok === false) {
    const detail = shownDetail(body.error);
    throw new Error(detail !== undefined ? `Managed transcription failed: ${detail}` : "Managed transcription failed");
  }
  const text = typeof body?.text === "string" ? body.text.trim() : "";
  return typeof body?.language === "string" ? { text, language: body.language } : { text };
}

async function viaManagedService(chunk: Chunk): Promise<TranscriptionResult> {
  const token = await api.secrets.get(K.accountToken);
  if (token === null || token === "")
    throw new Error("Not connected to your account. Sign in under Settings → Account.");
  const s = useSettingsStore.getState();
  const base = accountBaseUrl(s.accountBaseUrl);
  const entry = apiLog.begin({
    category: "stt",
    label: "Managed STT transcribe",
    model: "managed",
    request: `WAV (base64 ${String(chunk.wavBase64.length)})${languagePart(chunk)} → proxy`,
  });
  // One key per chunk: a retried post of the same chunk is not billed twice.
  const body = {
    audioBase64: chunk.wavBase64,
    ...(chunk.language !== undefined ? { language: chunk.language } : {}),
    ...(chunk.prompt !== undefined ? { prompt: chunk.prompt } : {}),
    idempotencyKey: crypto.randomUUID(),
  };
  let used = token;
  try {
    let reply = await managedCommands.post(base, token, s.appVersion, TRANSCRIBE_PATH, body);
    if (unauthorized(reply)) {
      const fresh = await remintToken();
      if (typeof fresh === "string" && fresh !== "") {
        used = fresh;
        reply = await managedCommands.post(base, fresh, s.appVersion, TRANSCRIBE_PATH, body);
      }
    }
    const result = managedResult(reply);
    entry.ok({ response: result.text });
    return result;
  } catch (error) {
    const clean = new Error(withoutSecrets(errorText(error), [token, used]));
    entry.fail(clean);
    throw clean;
  }
}

type Base64Decoder = (text: string) => Uint8Array<ArrayBuffer>;

function wavBytes(wavBase64: string): Uint8Array<ArrayBuffer> {
  // The engine's own decoder where it has one (WebKit does): a tenth of the time of the loop
  // below for a chunk, and the chunk is on its way to the transcription.
  const decode = (Uint8Array as { fromBase64?: Base64Decoder }).fromBase64;
  if (typeof decode === "function") return decode.call(Uint8Array, wavBase64);
  const binary = atob(wavBase64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function openAiFailure(response: Response): Promise<string> {
  const body = record(await response.json().catch(() => null));
  const message = record(body?.error)?.message;
  return typeof message === "string" ? message : `${String(response.status)} ${response.statusText}`;
}

async function viaOpenAi(chunk: Chunk, keyRead: Promise<string | null>): Promise<TranscriptionResult> {
  // The key is checked first, then the provider.
  const key = await keyRead;
  if (key === null || key === "") throw new Error("No API key configured for transcription.");
  const s = useSettingsStore.getState();
  const provider = s.provider || SETTINGS.provider.default;
  if (provider !== "openai") {
    throw new Error(`Speech-to-text is not available for provider "${provider}". Use OpenAI for live transcription.`);
  }
  const model = s.modelStt || SETTINGS.modelStt.default;
  const bytes = wavBytes(chunk.wavBase64);
  const form = new FormData();
  // A File appended as it is: a Blob given a name here is wrapped in a second File, work on
  // every chunk that grows with its size.
  form.append("file", new File([bytes], "chunk.wav", { type: "audio/wav" }));
  form.append("model", model);
  form.append("response_format", model.toLowerCase().includes("whisper") ? "verbose_json" : "json");
  if (chunk.language !== undefined) form.append("language", chunk.language);
  if (chunk.prompt !== undefined) form.append("prompt", chunk.prompt);
  const entry = apiLog.begin({
    category: "stt",
    label: "Whisper transcribe",
    model,
    request: `WAV ${String(bytes.length)} bytes${languagePart(chunk)} → openai`,
  });
  try {
    // fetch refuses such a header with the same TypeError as a lost network.
    if (!fitsHeaderValue(key)) throw new Error(`Transcription failed: ${CREDENTIAL_UNSENDABLE}`);
    const response = await fetch(`${OPENAI_BASE_URL}/audio/transcriptions`, {
      method: "POST",
      headers: { Authorization: `Bearer ${key}` },
      body: form,
    });
    if (!response.ok) throw new Error(`Transcription failed: ${await openAiFailure(response)}`);
    const body = record(await response.json());
    const text = typeof body?.text === "string" ? body.text.trim() : "";
    entry.ok({ response: text });
    return typeof body?.language === "string" ? { text, language: body.language } : { text };
  } catch (error) {
    const clean = new Error(withoutSecrets(errorText(error), [key]));
    entry.fail(clean);
    throw clean;
  }
}

// The key is a secret, kept on the native side only: its read is the one command round trip
// of a chunk on the OpenAI path, started while the chunk's speech is still going on.
const keyAhead = new ReadAhead<Promise<string | null>>();
/** A read older than this is renewed at the next call to `prepareTranscription`. */
const RENEW_AFTER_MS = READ_AHEAD_MS / 2;

function readKey(): Promise<string | null> {
  const read = api.secrets.get(K.apiKey);
  // Read ahead for a path that may not be taken: only the OpenAI path sees its failure.
  read.catch(() => undefined);
  return read;
}

/**
 * Starts reading the key the next chunk's transcription needs while its speech is still going
 * on (the engine calls this at loud level events), so the chunk goes out when it arrives.
 * At most one read every 1.5 s; a chunk takes a read at most 3 s old, once.
 */
export function prepareTranscription(): void {
  if (!isDesktopShell() || useSettingsStore.getState().accountConnected) return;
  if (keyAhead.fresh(undefined, RENEW_AFTER_MS) !== null) return;
  keyAhead.hold(readKey());
}

/** Drops a key read started ahead, so the next chunk reads afresh. */
export function dropPreparedTranscription(): void {
  keyAhead.drop();
}

/** The transcript of one WAV chunk; `language` empty or "auto" falls back to `ai.language`. */
export async function transcribeChunk(wavBase64: string, language?: string): Promise<TranscriptionResult> {
  if (!isDesktopShell()) return { text: "" };
  const s = useSettingsStore.getState();
  const chosen = language !== undefined && !automatic(language) ? language : s.language;
  const chunk: Chunk = {
    wavBase64,
    language: chosen === undefined || automatic(chosen) ? undefined : chosen,
    prompt: s.sttPrompt === "" ? undefined : s.sttPrompt,
  };
  if (s.features.localWhisper) return viaLocalServer(chunk);
  if (s.accountConnected) return viaManagedService(chunk);
  return viaOpenAi(chunk, keyAhead.take() ?? readKey());
}
