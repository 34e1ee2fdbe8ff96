// Reading provider replies, which are untyped JSON: a value as an object, or nothing.

export type Json = Record<string, unknown>;

export const record = (value: unknown): Json | undefined =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : undefined;
