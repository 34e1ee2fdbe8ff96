// The scan card's plain rules: which model scans, the display labels, the code block that the
// run button sends, and how a run's result is headed.

import { chatModelOf } from "@/ai/models";
import type { MonitorInfo, PythonRun } from "@/lib/api";

/** The scan model when it is switched on and chosen, else the chat model (the card's and the overlay's). */
export function scanModelOf(s: { scanModelEnabled: boolean; scanModel: string; modelChat: string }): string {
  const scan = s.scanModel.trim();
  return s.scanModelEnabled && scan !== "" ? scan : chatModelOf(s.modelChat);
}

export const monitorLabel = (m: MonitorInfo) =>
  `${m.name} — ${String(m.width)}×${String(m.height)}${m.isPrimary ? " (primary)" : ""}`;

/** The inner text of the first fenced block, whatever its language tag; null without one. */
export function firstFencedBlock(text: string): string | null {
  const match = /```[^\n]*\n([\s\S]*?)```/i.exec(text);
  return match ? (match[1] ?? "") : null;
}

/** A run is shown as failed when it timed out, wrote to standard error or did not exit 0. */
export const runLooksFailed = (r: PythonRun) => r.timedOut || r.stderr !== "" || r.exitCode !== 0;

export function runHeading(r: PythonRun): string {
  if (r.timedOut) return "Timed out — likely an infinite loop";
  if (r.exitCode === 0) return `Ran clean in ${String(r.durationMs)}ms (${r.interpreter})`;
  return `Exited ${r.exitCode === null ? "?" : String(r.exitCode)} — this would fail in front of the interviewer`;
}

/** What a failed runner call shows: a failed run with the message as its error output. */
export const failedRun = (message: string): PythonRun => ({
  stdout: "",
  stderr: message,
  exitCode: null,
  timedOut: false,
  durationMs: 0,
  interpreter: "",
});

/**
 * The last sentence of the card's explanation. Where the windows cannot be hidden from capture
 * (Linux), the card says so instead of promising it.
 */
export function captureNote(platform: string): string {
  return platform === "linux"
    ? "On Linux the app's own windows can appear in the screenshot and in a screen-share."
    : "The app's own window is excluded from the screenshot and from any screen-share.";
}
