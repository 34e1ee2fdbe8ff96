// The error of every AI provider call, and the abort error shape the providers share.

export type ProviderErrorCode =
  "AUTH" | "PROVIDER" | "RATE_LIMIT" | "MISCONFIGURED" | "NO_PROVIDER" | "NO_EMBEDDER" | "UNSUPPORTED";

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

export function isAbortError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

export function abortError(): Error {
  return new DOMException("The operation was aborted.", "AbortError");
}
