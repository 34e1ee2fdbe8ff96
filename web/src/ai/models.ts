// Model classes decided on the model name, the reasoning effort actually sent, and whether the
// settings ask for a deep second answer.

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

/**
 * What the settings make of the deep second answer: "off" while Dual answers is off; "on" when
 * a deep model is chosen or an account is connected (the managed service then writes it in its
 * deep mode); "needsModel" when Dual answers is on with neither, so no deep answer comes.
 * The live engine asks for one only when it is "on".
 */
export function deepAnswerState(s: {
  dualModel: boolean;
  accountConnected: boolean;
  deepModel: string;
}): "off" | "on" | "needsModel" {
  if (!s.dualModel) return "off";
  return s.accountConnected || s.deepModel !== "" ? "on" : "needsModel";
}
