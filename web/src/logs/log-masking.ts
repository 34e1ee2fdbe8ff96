// Masking and truncation of the texts the API-call log keeps. Credentials (API keys, access
// tokens, bearer headers) are always masked, since a pasted key would otherwise sit in the log
// and in its exported file; personal data only while redaction is switched on.

/** Rule 1: API keys and access tokens by their common prefixes. */
const TOKEN_PATTERN = /\b(?:sk|rk|pk|ghp|gho|github_pat|xox[abprs])[-_][A-Za-z0-9_-]{16,}\b/g;

/**
 * Credentials by their own form: JSON web tokens (a base64url JSON header, which always
 * begins "eyJ", a payload and a signature that may be empty), Google API keys ("AIza" and 35
 * more) and AWS access key ids ("AKIA" and 16 capitals or digits).
 */
const JWT_PATTERN = /(?<![\w-])eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*(?![\w-])/g;
const GOOGLE_KEY_PATTERN = /(?<![\w-])AIza[A-Za-z0-9_-]{35}(?![\w-])/g;
const AWS_KEY_PATTERN = /\bAKIA[A-Z0-9]{16}\b/g;

/** In an authorization header, whatever follows the scheme is the credential. */
const BEARER_HEADER_PATTERN = /\b(Authorization["']?\s*[:=]\s*["']?Bearer)\s+[A-Za-z0-9._~+/-]+=*/gi;
/**
 * Elsewhere the scheme's word (in any case) is masked only before something shaped like a
 * credential, not before a word of prose ("the bearer token"): a run of token characters that
 * holds a digit, a capital right after a small letter, or one of "_~+/", not counting a
 * sentence's full stop at its end.
 */
const BEARER_PATTERN =
  /\b([Bb][Ee][Aa][Rr][Ee][Rr])\s+(?=[A-Za-z0-9._~+/-]*(?:\d|[a-z][A-Z]|[_~+/]))[A-Za-z0-9._~+/-]*[A-Za-z0-9_~+/-]=*/g;

/** Credentials, with or without a recognisable prefix: bearer headers and key fields too. */
const CREDENTIAL_PATTERNS: readonly [RegExp, string][] = [
  [TOKEN_PATTERN, "[token]"],
  [JWT_PATTERN, "[token]"],
  [GOOGLE_KEY_PATTERN, "[token]"],
  [AWS_KEY_PATTERN, "[token]"],
  [BEARER_HEADER_PATTERN, "$1 [token]"],
  [BEARER_PATTERN, "$1 [token]"],
  [/\b(x-api-key|api[-_]?key)(["']?\s*[:=]\s*["']?)[A-Za-z0-9._~+/=-]{8,}/gi, "$1$2[token]"],
];

const PII_PATTERNS: readonly [RegExp, string][] = [
  [TOKEN_PATTERN, "[token]"],
  [/\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b/g, "[email]"],
  [/\b[A-Z]{2}\d{2}[A-Z0-9]{10,30}\b/g, "[iban]"],
  [/(?<![\d.])(?:\d[ -]?){13,19}(?![\d.])/g, "[card]"],
  [/\b\d{3}-\d{2}-\d{4}\b/g, "[ssn]"],
  [/(?<![\w-])(?:\+\d{1,3}[\s-]?)?\(?\d{2,4}\)?[\s-]\d{2,4}[\s-]\d{2,4}(?![\w-])/g, "[phone]"],
];

function replaceAll(text: string, patterns: readonly [RegExp, string][]): string {
  let out = text;
  for (const [pattern, tag] of patterns) out = out.replace(pattern, tag);
  return out;
}

/** Replaces API keys, access tokens and bearer credentials by "[token]". */
export function maskSecrets(text: string): string;
export function maskSecrets(text: string | undefined): string | undefined;
export function maskSecrets(text: string | undefined): string | undefined {
  return text === undefined || text === "" ? text : replaceAll(text, CREDENTIAL_PATTERNS);
}

/** Applies the six personal-data rules in order. */
export function maskPii(text: string): string;
export function maskPii(text: string | undefined): string | undefined;
export function maskPii(text: string | undefined): string | undefined {
  return text === undefined || text === "" ? text : replaceAll(text, PII_PATTERNS);
}

const API_LOG_TEXT_LIMIT = 8000;

/** Keeps at most the first 8,000 UTF-16 units and says how many were cut. */
export function truncateForLog(text: string | undefined): string | undefined {
  if (text === undefined || text.length <= API_LOG_TEXT_LIMIT) return text;
  const cut = text.length - API_LOG_TEXT_LIMIT;
  return `${text.slice(0, API_LOG_TEXT_LIMIT)}\n…[truncated ${String(cut)} chars]`;
}

/** Masks credentials in every text inside a meta object (numbers and the shape stay). */
export function maskSecretsDeep(value: unknown): unknown {
  if (typeof value === "string") return maskSecrets(value);
  if (Array.isArray(value)) return value.map(maskSecretsDeep);
  if (typeof value === "object" && value !== null) {
    return Object.fromEntries(
      Object.entries(value as Record<string, unknown>).map(([k, v]) => [k, maskSecretsDeep(v)]),
    );
  }
  return value;
}
