// The rules of the Settings page's controls, apart from their rendering.

import type { AppInfo } from "@/lib/api";

export const CUSTOM_MODEL = "__custom__";
export const WIPE_WORD = "DELETE";

/** A threshold to store: a finite number from 0 to 1; null for anything else (ignored). */
export function parseThreshold(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) && value >= 0 && value <= 1 ? value : null;
}

/** The amount the budget field hands to `setBudgetCap` (which stores non-positive as 0). */
export function parseBudgetCap(text: string): number {
  return Number(text);
}

/** The budget field's text for a stored cap. */
export function budgetCapText(cap: number): string {
  return cap === 0 ? "" : String(cap);
}

/**
 * The picker's select values: a current value missing from the list goes first, and an empty
 * one is the empty entry (`NO_MODEL`), so that no listed model reads as chosen and choosing the
 * first one is a change.
 */
export function modelPickerValues(options: readonly string[], current: string): string[] {
  if (options.length === 0) return [];
  const listed = current === "" ? [NO_MODEL, ...options] : options.includes(current) ? options : [current, ...options];
  return [...listed, CUSTOM_MODEL];
}

/** The value of the entry that stands for no model chosen; it is not itself a model. */
export const NO_MODEL = "";

/** The words of the empty entry: "Choose a model — e.g. gpt-5.5-pro". */
export function noModelLabel(placeholder: string): string {
  return `Choose a model — ${placeholder.startsWith("e.g.") ? placeholder : `e.g. ${placeholder}`}`;
}

export const isWipeConfirmed = (text: string) => text === WIPE_WORD;

export interface SecretsLine {
  ok: boolean;
  text: string;
  /** Shown in code style after `text` on the warning line. */
  feature?: string;
}

/** The secret-storage line: the Secret Service encrypts on Linux, as hardware does elsewhere. */
export function secretsLine(info: Pick<AppInfo, "secretsHardwareBacked" | "secretsBackend" | "platform">): SecretsLine {
  if (info.secretsHardwareBacked || info.platform === "linux") {
    return { ok: true, text: `Secrets encrypted with ${info.secretsBackend}` };
  }
  return {
    ok: false,
    text: "Dev fallback (base64) — build with the",
    feature: info.platform === "macos" ? "keychain" : "dpapi",
  };
}

export const CAPTURE_HINT_ON =
  "On — the app window appears normally in screen shares, recordings and screenshots. Anything on it (answers, keys) is visible to viewers.";
export const CAPTURE_HINT_OFF =
  "Off (default) — the app is hidden from screen shares, recordings and screenshots. Viewers see straight through it; you still see it on your monitor.";
export const CAPTURE_HINT_UNAVAILABLE =
  "This platform cannot hide windows from screen capture: the app window appears in screen shares, recordings and screenshots whatever this switch says. Anything on it (answers, keys) is visible to viewers.";

/** The hint under the screen-sharing switch; `available` false when the platform cannot hide. */
export function captureHint(shown: boolean, available: boolean): string {
  if (!available) return CAPTURE_HINT_UNAVAILABLE;
  return shown ? CAPTURE_HINT_ON : CAPTURE_HINT_OFF;
}
