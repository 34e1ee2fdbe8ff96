// Model classes decided on the model name, and the reasoning effort actually sent.

import { normalizeReasoningEffort, type ReasoningEffort } from "@/ai/reasoning-effort";
import { SETTINGS } from "@/settings/settings-keys";

/** The chat model as chosen (`ai.model.chat`, trimmed), or its default when none is. */
export function chatModelOf(chosen: string): string {
  const model = chosen.trim();
  return model !== "" ? model : SETTINGS.modelChat.default;
}

const norm = (model: string | null | undefined) => (model ?? "").trim().toLowerCase();

function modelFamily(model: string | null | undefined): "modern" | "legacy" {
  const name = norm(model);
  if (/^o\d/.test(name) || name.startsWith("gpt-5") || name.startsWith("gpt-6")) return "modern";
  return "legacy";
}

export function isReasoningModel(model: string | null | undefined): boolean {
  return modelFamily(model) === "modern";
}

/** "-pro" models are served by the Responses API only. */
export function isProModel(model: string | null | undefined): boolean {
  return norm(model).includes("-pro");
}

/** The effort to send for `model`, or undefined to send none. */
export function resolveReasoningEffort(
  model: string | null | undefined,
  effort: string | null | undefined,
): ReasoningEffort | undefined {
  const level = normalizeReasoningEffort(effort);
  if (level === undefined) return undefined;
  if (isProModel(model)) return level === "none" || level === "low" ? "medium" : level;
  return level === "none" ? undefined : level;
}
