// The live page's texts and small rules that depend on state and platform, kept apart from the
// layout so the page reads as a list of sections.

import type { AudioSource, SttEngine } from "@/live/engine/types";

export const CONSENT_STATEMENTS = [
  "Everyone present consents to live transcription + AI assistance, the visible indicator stays on, and I won't use this to deceive an interviewer.",
] as const;

export const VERIFY_FAILED = "Couldn't verify your session — check your connection and try again.";

/** Readings below this RMS count as silence. */
export const SILENCE_BOUND = 0.005;
/** Silent readings in a row before the page says it hears nothing. */
export const SILENT_READINGS = 5;
export const LEVEL_READ_MS = 1000;

export const meterPercent = (level: number) => Math.min(100, Math.round(level * 140));

export const WAITING_FOR_IMPORT = "Waiting for the CV import…";

export function startLabel(s: {
  verifying: boolean;
  preparing: boolean;
  importing: boolean;
  consent: boolean;
  language: string;
}): string {
  if (s.verifying) return "Verifying your session…";
  if (s.preparing) return "Preparing CV & role…";
  if (s.importing) return WAITING_FOR_IMPORT;
  if (!s.consent) return "Confirm consent to start";
  return s.language !== "" ? "Start listening" : "Choose a language to start";
}

export function noAudioText(source: AudioSource, mac: boolean): string {
  if (source === "microphone") return "No audio detected — check your microphone, or switch the input device.";
  return mac
    ? "No audio detected — is your Mac's output set to the Multi-Output Device that includes BlackHole? Picking BlackHole here only captures what is routed into it."
    : "No audio detected — is sound playing? System mode hears your computer's OUTPUT (the interviewer), not your mic.";
}

export function defaultDeviceLabel(source: AudioSource, mac: boolean): string {
  if (source === "microphone") return "Default microphone";
  return mac ? "Auto-detect loopback driver (BlackHole…)" : "Default output device (loopback)";
}

export const sessionSource = (source: AudioSource, deviceName: string) =>
  (source === "system" ? "Computer audio · " : "Microphone · ") + (deviceName === "" ? "default" : deviceName);

export function instantAvailable(s: { provider: string; hasApiKey: boolean; accountConnected: boolean }): boolean {
  return (s.provider === "openai" && s.hasApiKey) || s.accountConnected;
}

export function showInstantBadge(sttRealtime: boolean, available: boolean, engine: SttEngine | null): boolean {
  return sttRealtime && available && engine?.local !== true;
}

export const RESPONSE_SPEEDS = [
  { value: "low", label: "Patient" },
  { value: "medium", label: "Balanced" },
  { value: "high", label: "Snappy" },
] as const;

/** Where the loopback driver's installer is offered. */
export const LOOPBACK_DRIVER_URL = "https://existential.audio/blackhole/";
