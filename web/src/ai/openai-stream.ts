// The OpenAI stream rules every direct OpenAI call reads its events by (text answers, scans,
// screen answers): a text piece, whether the event closes the answer and how it ended, its
// usage, and the provider's error event as a failure with the provider's own reason.

import { ProviderError } from "./errors";
import { record } from "./json";
import type { StopReason, Usage } from "./types";

/** Chat Completions (`/chat/completions`) or the Responses API (`/responses`). */
export type OpenAiStreamForm = "chat" | "responses";

export interface OpenAiStreamEvent {
  /** A text piece of the answer. */
  delta?: string;
  /** The event closes the answer (a finish reason, the end of a response). */
  closes: boolean;
  /** Why the answer ended, when it ended early; absent for a whole answer. */
  stop?: StopReason;
  usage?: Usage;
}

/** Responses usage in the Chat Completions shape. */
export function toChatUsage(usage: unknown): Usage | undefined {
  const u = record(usage);
  if (u === undefined) return undefined;
  const out: Usage = {
    prompt_tokens: u.input_tokens,
    completion_tokens: u.output_tokens,
    total_tokens: u.total_tokens,
  };
  const cached = record(u.input_tokens_details)?.cached_tokens;
  if (cached !== undefined) out.prompt_tokens_details = { cached_tokens: cached };
  return out;
}

/** A Chat Completions `finish_reason` as an early end. */
export function chatStop(finish: unknown): StopReason | undefined {
  if (finish === "length") return "length";
  if (finish === "content_filter") return "content_filter";
  return undefined;
}

/** The early end of a Responses response: its incomplete reason (the output limit when it names none). */
export function responsesStop(response: unknown): StopReason | undefined {
  const r = record(response);
  if (r?.status !== "incomplete") return undefined;
  return record(r.incomplete_details)?.reason === "content_filter" ? "content_filter" : "length";
}

function errorText(value: unknown, fallback: string): string {
  const message = record(value)?.message;
  return typeof message === "string" ? message : fallback;
}

/**
 * One stream event of `form`. The provider's error event (Chat Completions `{"error": …}`,
 * Responses "response.failed" or "error") fails with its message, not retryable: asking again
 * at once (a rate limit) mostly fails again.
 */
export function openAiStreamEvent(form: OpenAiStreamForm, payload: unknown): OpenAiStreamEvent {
  const event = record(payload);
  if (event === undefined) return { closes: false };
  if (form === "chat") {
    if (event.error !== undefined) {
      throw new ProviderError("PROVIDER", `OpenAI stream: ${errorText(event.error, "error")}`, { retryable: false });
    }
    const choice = record(Array.isArray(event.choices) ? event.choices[0] : undefined);
    const finish = choice?.finish_reason;
    const piece = record(choice?.delta)?.content;
    const stop = chatStop(finish);
    const usage = record(event.usage);
    return {
      closes: typeof finish === "string" && finish !== "",
      ...(typeof piece === "string" && piece !== "" ? { delta: piece } : {}),
      ...(stop !== undefined ? { stop } : {}),
      ...(usage !== undefined ? { usage } : {}),
    };
  }
  switch (event.type) {
    case "response.output_text.delta":
      return typeof event.delta === "string" && event.delta !== ""
        ? { delta: event.delta, closes: false }
        : { closes: false };
    case "response.completed":
    case "response.incomplete": {
      const stop = responsesStop(event.response);
      const usage = toChatUsage(record(event.response)?.usage);
      return { closes: true, ...(stop !== undefined ? { stop } : {}), ...(usage !== undefined ? { usage } : {}) };
    }
    case "response.failed":
    case "error": {
      const nested = record(record(event.response)?.error)?.message;
      const message = typeof nested === "string" ? nested : errorText(event, "stream error");
      throw new ProviderError("PROVIDER", `OpenAI responses: ${message}`, { retryable: false });
    }
    default:
      return { closes: false };
  }
}
