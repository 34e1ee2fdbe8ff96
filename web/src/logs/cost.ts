// Token usage and its price: the usage shapes of both providers normalised into one, a table
// of prices per million tokens by model-name prefix, and the session's cost estimate.

export interface NormalizedUsage {
  prompt: number;
  uncachedPrompt: number;
  cacheRead: number;
  cacheWrite: number;
  completion: number;
}

export interface ModelPrice {
  input: number;
  output: number;
}

/** US dollars per million tokens. */
const MODEL_PRICES: Readonly<Record<string, ModelPrice>> = {
  "gpt-5": { input: 1.25, output: 10 },
  "gpt-4.1-nano": { input: 0.1, output: 0.4 },
  "gpt-4.1-mini": { input: 0.4, output: 1.6 },
  "gpt-4.1": { input: 2, output: 8 },
  "gpt-4o-mini": { input: 0.15, output: 0.6 },
  "gpt-4o": { input: 2.5, output: 10 },
  "o4-mini": { input: 1.1, output: 4.4 },
  "o3-mini": { input: 1.1, output: 4.4 },
  o3: { input: 2, output: 8 },
  "o1-mini": { input: 1.1, output: 4.4 },
  o1: { input: 15, output: 60 },
  "claude-3-5-haiku": { input: 0.8, output: 4 },
  "claude-3-haiku": { input: 0.25, output: 1.25 },
  "claude-3-5-sonnet": { input: 3, output: 15 },
  "claude-3-7-sonnet": { input: 3, output: 15 },
  "claude-sonnet-4": { input: 3, output: 15 },
  "claude-opus-4": { input: 15, output: 75 },
  "claude-3-opus": { input: 15, output: 75 },
  "text-embedding-3-large": { input: 0.13, output: 0 },
  "text-embedding-3-small": { input: 0.02, output: 0 },
  "text-embedding-ada-002": { input: 0.1, output: 0 },
  "gpt-4o-transcribe": { input: 2.5, output: 10 },
  "whisper-1": { input: 0, output: 0 },
};

const UNKNOWN_PRICE: ModelPrice = { input: 1, output: 3 };

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

function field(record: unknown, key: string): unknown {
  return typeof record === "object" && record !== null ? (record as Record<string, unknown>)[key] : undefined;
}

/** Either provider's usage record in one shape; anything unrecognised counts as zero. */
export function normalizeUsage(usage: unknown): NormalizedUsage {
  const completion = count(field(usage, "completion_tokens") ?? field(usage, "output_tokens"));
  const has = (key: string) => field(usage, key) !== undefined;
  if (has("input_tokens") || has("cache_read_input_tokens") || has("cache_creation_input_tokens")) {
    const uncachedPrompt = count(field(usage, "input_tokens"));
    const cacheRead = count(field(usage, "cache_read_input_tokens"));
    const cacheWrite = count(field(usage, "cache_creation_input_tokens"));
    return {
      prompt: uncachedPrompt + cacheRead + cacheWrite,
      uncachedPrompt,
      cacheRead,
      cacheWrite,
      completion,
    };
  }
  const prompt = count(field(usage, "prompt_tokens"));
  const cacheRead = count(field(field(usage, "prompt_tokens_details"), "cached_tokens"));
  return { prompt, uncachedPrompt: Math.max(0, prompt - cacheRead), cacheRead, cacheWrite: 0, completion };
}

/** The price of the longest matching prefix; 1 and 3 dollars for an unknown model. */
export function priceFor(model: string | null | undefined): ModelPrice {
  const name = (model ?? "").toLowerCase();
  let best: string | undefined;
  for (const prefix of Object.keys(MODEL_PRICES)) {
    if (name.startsWith(prefix) && (best === undefined || prefix.length > best.length)) best = prefix;
  }
  return best === undefined ? UNKNOWN_PRICE : (MODEL_PRICES[best] ?? UNKNOWN_PRICE);
}

/** Share of the input price charged for cached prompt tokens. */
export function cacheReadDiscount(model: string | null | undefined): number {
  const name = (model ?? "").toLowerCase();
  return ["claude", "gpt-5", "gpt-4.1"].some((part) => name.includes(part)) ? 0.1 : 0.5;
}

/** Estimated US dollars for one call. */
export function estimateCost(usage: unknown, model: string | null | undefined): number {
  const u = normalizeUsage(usage);
  const price = priceFor(model);
  const perToken = (n: number, dollarsPerMillion: number) => (n / 1_000_000) * dollarsPerMillion;
  return (
    perToken(u.uncachedPrompt, price.input) +
    perToken(u.cacheRead, price.input) * cacheReadDiscount(model) +
    perToken(u.cacheWrite, price.input) * 1.25 +
    perToken(u.completion, price.output)
  );
}

export function formatUsd(amount: number): string {
  if (amount === 0) return "$0";
  if (amount < 0.01) return `$${amount.toFixed(4)}`;
  if (amount < 1) return `$${amount.toFixed(3)}`;
  return `$${amount.toFixed(2)}`;
}

export function formatTokenCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(2)}M`;
  if (n >= 1000) return `${(n / 1000).toFixed(1)}k`;
  return String(n);
}
