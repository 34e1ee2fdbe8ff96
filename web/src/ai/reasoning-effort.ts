// The reasoning effort actually sent to a model, from the stored setting text.

export type ReasoningEffort = "none" | "low" | "medium" | "high" | "xhigh";

const PASSED: readonly string[] = ["none", "low", "medium", "high", "xhigh"];

/** undefined means no effort is sent and the model decides. */
export function normalizeReasoningEffort(value: string | null | undefined): ReasoningEffort | undefined {
  if (value === "minimal") return "low";
  if (value != null && PASSED.includes(value)) return value as ReasoningEffort;
  return undefined;
}
