// The error of every AI provider call, and the abort error shape the providers share.

import { AppError } from "@/lib/api";

export type ProviderErrorCode =
  "AUTH" | "PROVIDER" | "RATE_LIMIT" | "MISCONFIGURED" | "NO_PROVIDER" | "NO_EMBEDDER" | "UNSUPPORTED" | "NETWORK";

/** What a user reads when the request never reached the provider (offline, refused, DNS). */
export const PROVIDER_UNREACHABLE = "Can't reach the AI provider — check your internet connection and try again.";

/** What a user reads when an answer's stream ended before the provider closed it. */
export const ANSWER_CUT_OFF = "The answer was cut off — please ask again.";

/** What a user reads when a stored key cannot even go into a request (see settings/api-key). */
export const CREDENTIAL_UNSENDABLE =
  "The stored API key holds a character that cannot be sent (often an invisible one picked up when copying) — paste it again in Settings.";

/**
 * The bare texts the web view's fetch gives a request that never got an answer ("Load failed"
 * in WebKit), alone or after a "Provider: " prefix.
 */
const NETWORK_FAILURE_TEXT =
  /(?:^|: )(?:load failed|failed to fetch|fetch failed|networkerror when attempting to fetch resource|network ?error|the network connection was lost|could not connect to the server|a server with the specified hostname could not be found)\.?$/i;

export function isNetworkFailureText(text: string): boolean {
  return NETWORK_FAILURE_TEXT.test(text.trim());
}

/**
 * A failure's text as a user reads it: a request's bare network failure (alone, after a prefix,
 * or already put in words after a prefix) is the unreachable sentence; any other text stays.
 */
export function withNetworkFailureInWords(text: string): string {
  return isNetworkFailureText(text) || text.endsWith(PROVIDER_UNREACHABLE) ? PROVIDER_UNREACHABLE : text;
}

/**
 * A failure of a managed-service command (`proxy_post`, `proxy_stream`) as a user reads it. The
 * native side reports a request that got no answer (refused, unresolved host, timed out, cut
 * while reading) as an AppError of code "IO", with libcurl's text after "proxy request failed: "
 * or "stream request failed: "; that is the direct routes' network failure. Anything else stays.
 */
export function managedCommandFailure(error: unknown): unknown {
  if (error instanceof AppError && error.code === "IO") {
    return new ProviderError("NETWORK", PROVIDER_UNREACHABLE, { retryable: false });
  }
  return error;
}

export interface ProviderErrorOptions {
  status?: number;
  retryable?: boolean;
  retryAfterMs?: number;
}

export class ProviderError extends Error {
  override readonly name = "ProviderError";
  readonly code: ProviderErrorCode | (string & {});
  readonly status?: number;
  readonly retryable?: boolean;
  readonly retryAfterMs?: number;

  constructor(code: ProviderErrorCode | (string & {}), message: string, options: ProviderErrorOptions = {}) {
    super(message);
    this.code = code;
    if (options.status !== undefined) this.status = options.status;
    if (options.retryable !== undefined) this.retryable = options.retryable;
    if (options.retryAfterMs !== undefined) this.retryAfterMs = options.retryAfterMs;
  }
}

/**
 * A stream that ended without its closing event: the text so far is only part of the answer.
 * Worth asking again, but never retried here, as the part already went to the caller.
 */
export function answerCutOff(status?: number): ProviderError {
  return new ProviderError("PROVIDER", ANSWER_CUT_OFF, {
    retryable: true,
    ...(status !== undefined ? { status } : {}),
  });
}

/** What a user reads when the provider's content filter ended an answer. */
export const ANSWER_FILTERED = "The provider's content filter stopped this answer part-way — it is incomplete.";

/** What a user reads when the model declined to answer. */
export const ANSWER_REFUSED = "The model declined to answer this one — rephrase the question or answer it yourself.";

/**
 * An answer the provider ended early for another reason than its length (its content filter,
 * or the model's refusal), for calls that give the caller no result to mark.
 */
export function answerStopped(stop: "content_filter" | "refusal"): ProviderError {
  return new ProviderError("PROVIDER", stop === "content_filter" ? ANSWER_FILTERED : ANSWER_REFUSED, {
    retryable: false,
  });
}

export function isAbortError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

export function abortError(): Error {
  return new DOMException("The operation was aborted.", "AbortError");
}
