// What the two screen-vision calls (the screen-aware answer and scan-to-solve) share: the rule
// choosing between the user's own OpenAI key and the managed service, the message parts that
// carry a screenshot, the direct request and its event stream, and one managed stream attempt.

import { OPENAI_BASE_URL } from "@/ai/base-urls";
import { abortError, answerCutOff, answerStopped, PROVIDER_UNREACHABLE } from "@/ai/errors";
import { assertSendable, networkFailure } from "@/ai/http";
import { readEventStream } from "@/ai/event-stream";
import { accountBaseUrl, managedCommands } from "@/ai/managed";
import { openAiStreamEvent, type OpenAiStreamForm } from "@/ai/openai-stream";
import type { StopReason } from "@/ai/types";
import { api, listenEvent, type ProxyStreamRecord } from "@/lib/api";
import { newId } from "@/lib/utils";
import { SETTING_KEYS as K } from "@/settings/settings-keys";
import { useSettingsStore } from "@/stores/settings-store";

const NOT_CONNECTED = "Not connected to your account. Sign in under Settings → Account.";

export type ChatPart =
  { type: "text"; text: string } | { type: "image_url"; image_url: { url: string; detail: "high" } };

export interface ChatMessage {
  role: "system" | "user";
  content: string | ChatPart[];
}

export const pngDataUrl = (pngBase64: string) => `data:image/png;base64,${pngBase64}`;
export const textPart = (text: string): ChatPart => ({ type: "text", text });
export const imagePart = (pngBase64: string): ChatPart => ({
  type: "image_url",
  image_url: { url: pngDataUrl(pngBase64), detail: "high" },
});

export type VisionRoute = { kind: "direct"; apiKey: string } | { kind: "managed" };

/** Direct only without a connected account and with a stored key; the managed service otherwise. */
export async function visionRoute(): Promise<VisionRoute> {
  const { accountConnected, provider } = useSettingsStore.getState();
  // The stored key belongs to the chosen provider: only an OpenAI key may go to OpenAI.
  if (accountConnected || provider !== "openai") return { kind: "managed" };
  const key = await api.secrets.get(K.apiKey).catch(() => null);
  return typeof key === "string" && key !== "" ? { kind: "direct", apiKey: key } : { kind: "managed" };
}

/**
 * POSTs a JSON body to the OpenAI API with the key as bearer token, once. A request that never
 * got an answer fails with the live paths' network sentence, not the web view's "Load failed".
 */
export async function postOpenAi(path: string, apiKey: string, body: unknown, signal?: AbortSignal): Promise<Response> {
  const headers = { "Content-Type": "application/json", Authorization: `Bearer ${apiKey}` };
  assertSendable("OpenAI", headers);
  try {
    return await fetch(OPENAI_BASE_URL + path, {
      method: "POST",
      headers,
      body: JSON.stringify(body),
      ...(signal !== undefined ? { signal } : {}),
    });
  } catch (error) {
    throw networkFailure(PROVIDER_UNREACHABLE, error, signal);
  }
}

const record = (value: unknown): Record<string, unknown> | undefined =>
  typeof value === "object" && value !== null ? (value as Record<string, unknown>) : undefined;

/**
 * Reads a direct call's event stream to its end; a cut-off last line is dropped. A stream that
 * ends before its closing event fails as cut off, and one the provider's content filter ended
 * fails saying so: what came is only part of the answer. The provider's error event fails with
 * its reason.
 */
export async function readVisionStream(
  body: ReadableStream<Uint8Array>,
  form: OpenAiStreamForm,
  onDelta?: (delta: string) => void,
): Promise<string> {
  let text = "";
  // Set inside the event rule: a property, so the check after the read is not narrowed away.
  const seen: { close: boolean; stop?: StopReason } = { close: false };
  const end = await readEventStream(
    body,
    (payload) => {
      const { delta, closes, stop } = openAiStreamEvent(form, payload);
      if (closes) seen.close = true;
      if (stop !== undefined) seen.stop = stop;
      if (delta === undefined) return;
      text += delta;
      onDelta?.(delta);
    },
    { unterminated: "drop" },
  );
  if (!seen.close && !(form === "chat" && end.doneMarker)) throw answerCutOff();
  if (seen.stop !== undefined && seen.stop !== "length") throw answerStopped(seen.stop);
  return text;
}

export interface ManagedTarget {
  token: string;
  baseUrl: string;
  version: string;
}

/** The stored service token, the base URL without trailing "/" and the app version. */
export async function managedTarget(): Promise<ManagedTarget> {
  const token = await api.secrets.get(K.accountToken);
  if (typeof token !== "string" || token === "") throw new Error(NOT_CONNECTED);
  const s = useSettingsStore.getState();
  return {
    token,
    baseUrl: accountBaseUrl(s.accountBaseUrl),
    version: s.appVersion,
  };
}

export interface ManagedOutcome {
  reply: ProxyStreamRecord;
  /** The deltas received for this attempt, joined. */
  text: string;
}

/**
 * One streamed call through the service under its own stream id. An abort that fired already
 * fails before any call; a later one cancels the stream, whose reply then carries the text so far.
 */
// A function, so that each check reads the signal afresh after an await.
const aborted = (signal: AbortSignal | undefined) => signal?.aborted === true;

export async function managedStream(
  target: ManagedTarget,
  body: unknown,
  signal?: AbortSignal,
  onDelta?: (delta: string) => void,
): Promise<ManagedOutcome> {
  if (aborted(signal)) throw abortError();
  const streamId = newId();
  let text = "";
  const unlisten = await listenEvent(`proxy:stream:${streamId}`, (payload: { delta?: unknown } | null) => {
    const delta = record(payload)?.delta;
    if (typeof delta !== "string" || delta === "") return;
    text += delta;
    onDelta?.(delta);
  });
  const onAbort = () => {
    managedCommands.cancel(streamId);
  };
  try {
    // Checked again: the subscription above may have given the abort its chance to fire.
    if (aborted(signal)) throw abortError();
    signal?.addEventListener("abort", onAbort, { once: true });
    const reply = await managedCommands.stream(streamId, target.baseUrl, target.token, target.version, body);
    return { reply: (record(reply) as ProxyStreamRecord | undefined) ?? { ok: false }, text };
  } finally {
    signal?.removeEventListener("abort", onAbort);
    unlisten();
  }
}

/** The `error` text of a service body, when it has one. */
export function bodyError(body: unknown): string | undefined {
  const error = record(body)?.error;
  return typeof error === "string" ? error : undefined;
}

export function bodyCode(body: unknown): string | undefined {
  const code = record(body)?.code;
  return typeof code === "string" ? code : undefined;
}
