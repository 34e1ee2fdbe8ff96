// The HTTP steps the two direct providers share: one POST inside the retry loop, the mapping
// of a failed answer to a ProviderError, and the checks of a successful answer's body.

import { fitsHeaderValue } from "@/settings/api-key";
import { CREDENTIAL_UNSENDABLE, PROVIDER_UNREACHABLE, ProviderError } from "./errors";
import { RETRYABLE_STATUSES, parseRetryAfter, withRetry, type RetryOptions } from "./retry";

/** Per-provider transport settings; tests point `baseUrl` at a stand-in and inject the timing. */
export interface Transport {
  baseUrl?: string;
  retry?: Pick<RetryOptions, "sleep" | "random">;
}

/** `text` with every occurrence of each secret replaced by "[token]". */
export function withoutSecrets(text: string, secrets: readonly string[]): string {
  let out = text;
  for (const secret of secrets) if (secret !== "") out = out.split(secret).join("[token]");
  return out;
}

/** The key or token a request carries in its headers. */
function credentials(headers: Record<string, string>): string[] {
  return Object.entries(headers).flatMap(([name, value]) => {
    const lower = name.toLowerCase();
    if (lower === "authorization") return [value.replace(/^Bearer\s+/i, "")];
    return lower === "x-api-key" ? [value] : [];
  });
}

/**
 * A non-success answer as a ProviderError with `prefix` ("OpenAI", "Anthropic"). An API may
 * quote the key it refused; `secrets` are cut out of the text, which reaches the call log.
 */
async function errorFromResponse(
  prefix: string,
  response: Response,
  secrets: readonly string[] = [],
): Promise<ProviderError> {
  let detail = `${String(response.status)} ${response.statusText}`;
  try {
    const body = (await response.json()) as { error?: { message?: unknown } } | null;
    const message = body?.error?.message;
    if (typeof message === "string") detail = withoutSecrets(message, secrets);
  } catch {
    // Not JSON: keep the status line.
  }
  const retryAfterMs = parseRetryAfter(response.headers);
  return new ProviderError(response.status === 401 ? "AUTH" : "PROVIDER", `${prefix}: ${detail}`, {
    status: response.status,
    retryable: RETRYABLE_STATUSES.includes(response.status),
    ...(retryAfterMs !== undefined ? { retryAfterMs } : {}),
  });
}

function emptyBody(prefix: string, status: number): ProviderError {
  return new ProviderError("PROVIDER", `${prefix}: empty response body`, { status, retryable: false });
}

export interface PostOptions {
  prefix: string;
  url: string;
  headers: Record<string, string>;
  body: unknown;
  signal?: AbortSignal;
  stream: boolean;
  transport: Transport;
}

/**
 * Fails, before anything is sent, when fetch could not carry a header: its TypeError would
 * otherwise read as a lost network.
 */
export function assertSendable(prefix: string, headers: Record<string, string>): void {
  if (!Object.values(headers).every(fitsHeaderValue)) {
    throw new ProviderError("MISCONFIGURED", `${prefix}: ${CREDENTIAL_UNSENDABLE}`, { retryable: false });
  }
}

/**
 * A TypeError of fetch after `assertSendable` is a request that never got an answer: it fails
 * with `message`, which says so in words a user understands.
 */
export function networkFailure(message: string, error: unknown, signal?: AbortSignal): unknown {
  // fetch raises a TypeError when the request itself fails (refused, reset, DNS).
  if (error instanceof TypeError && signal?.aborted !== true) {
    return new ProviderError("NETWORK", message, { retryable: false });
  }
  return error;
}

/**
 * POSTs with retries; resolves to a success answer (with a body when `stream`). A request that
 * never got an answer fails, once the retries are spent, with a text a user understands instead
 * of the web view's bare "Load failed".
 */
export async function post(options: PostOptions): Promise<Response> {
  const { prefix, url, headers, body, signal, stream, transport } = options;
  assertSendable(prefix, headers);
  try {
    return await withRetry(
      async () => {
        const response = await fetch(url, {
          method: "POST",
          headers,
          body: JSON.stringify(body),
          ...(signal !== undefined ? { signal } : {}),
        });
        if (!response.ok) throw await errorFromResponse(prefix, response, credentials(headers));
        if (stream && response.body === null) throw emptyBody(prefix, response.status);
        return response;
      },
      { ...transport.retry, ...(signal !== undefined ? { signal } : {}) },
    );
  } catch (error) {
    throw networkFailure(`${prefix}: ${PROVIDER_UNREACHABLE}`, error, signal);
  }
}

/** The JSON of a success answer; an empty body is a provider failure, not a parse crash. */
export async function readJson(prefix: string, response: Response): Promise<Record<string, unknown>> {
  const text = await response.text();
  if (text.trim() === "") throw emptyBody(prefix, response.status);
  const value: unknown = JSON.parse(text);
  if (typeof value !== "object" || value === null) throw emptyBody(prefix, response.status);
  return value as Record<string, unknown>;
}

export function streamBody(response: Response): ReadableStream<Uint8Array> {
  // post() has checked the body for streams.
  return response.body as ReadableStream<Uint8Array>;
}
