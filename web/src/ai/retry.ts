// Retry with exponential backoff and full jitter around one HTTP request of a direct provider.
// Sleep and randomness are injectable so the schedule can be tested without waiting.

import { abortableSleep } from "@/lib/abortable-sleep";
import { ProviderError, isAbortError } from "./errors";

export const RETRYABLE_STATUSES: readonly number[] = [429, 500, 502, 503, 504];

/** A server's retry hint is honoured up to this; longer hints would hang a call for hours. */
const MAX_RETRY_HINT_MS = 60_000;

export interface RetryOptions {
  retries?: number;
  baseMs?: number;
  maxMs?: number;
  signal?: AbortSignal;
  isRetryable?: (error: unknown) => boolean;
  /** Resolves after `ms` or as soon as `signal` aborts. */
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
  /** Uniform in [0, 1). */
  random?: () => number;
}

/** Milliseconds from a "retry-after" header (seconds or an HTTP date), or undefined. */
export function parseRetryAfter(headers: Headers | null | undefined, now: number = Date.now()): number | undefined {
  const value = headers?.get("retry-after")?.trim();
  if (value === undefined || value === "") return undefined;
  const seconds = Number(value);
  if (Number.isFinite(seconds)) return Math.max(0, seconds * 1000);
  const date = Date.parse(value);
  if (Number.isNaN(date)) return undefined;
  return Math.max(0, date - now);
}

function isRetryableError(error: unknown): boolean {
  if (error instanceof Response) return RETRYABLE_STATUSES.includes(error.status);
  if (error instanceof ProviderError) {
    if (error.retryable !== undefined) return error.retryable;
    return error.status !== undefined && RETRYABLE_STATUSES.includes(error.status);
  }
  if (isAbortError(error)) return false;
  // fetch raises a TypeError when the request itself fails (refused, reset, DNS).
  return error instanceof TypeError;
}

function retryHint(error: unknown): number | undefined {
  if (error instanceof Response) return parseRetryAfter(error.headers);
  if (error instanceof ProviderError) return error.retryAfterMs;
  return undefined;
}

export async function withRetry<T>(fn: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const {
    retries = 2,
    baseMs = 400,
    maxMs = 8000,
    signal,
    isRetryable = isRetryableError,
    sleep = abortableSleep,
    random = Math.random,
  } = options;
  // A function, not a narrowed value: the signal can abort while the sleep waits.
  const aborted = () => signal?.aborted === true;
  for (let attempt = 0; ; attempt++) {
    try {
      return await fn();
    } catch (error) {
      if (aborted() || attempt >= retries || !isRetryable(error)) throw error;
      const hint = retryHint(error);
      const delay =
        hint !== undefined ? Math.min(hint, MAX_RETRY_HINT_MS) : random() * Math.min(maxMs, baseMs * 2 ** attempt);
      await sleep(delay, signal);
      // An abort during the wait ends the call with the failure that caused the wait.
      if (aborted()) throw error;
    }
  }
}
