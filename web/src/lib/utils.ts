// Small helpers every part of the page uses: class-name merging, ids, times and numbers.

import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";
import { mergeKnownClasses } from "./class-merge";

/** Joins class names, skipping empty ones; of two conflicting utility classes the later wins. */
export function mergeClassNames(...parts: ClassValue[]): string {
  const list = clsx(parts);
  return mergeKnownClasses(list) ?? twMerge(list);
}

/** The kit's short name for `mergeClassNames`. */
export const cn = mergeClassNames;

/** The current time as ISO-8601 UTC text. */
export function nowIso(): string {
  return new Date().toISOString();
}

/**
 * A random (version 4) UUID. The app scheme is a secure context, so `randomUUID` exists there;
 * the fallback keeps ids random where it does not (a plain-http preview).
 */
export function newId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** The fraction clamped to 0..1 as a rounded percentage, e.g. "45%". */
export function formatPercent(fraction: number): string {
  return `${String(Math.round(clamp(fraction, 0, 1) * 100))}%`;
}

const RELATIVE_UNITS: readonly [Intl.RelativeTimeFormatUnit, number][] = [
  ["week", 604_800_000],
  ["day", 86_400_000],
  ["hour", 3_600_000],
  ["minute", 60_000],
];

/** "—" for no time, "just now" within a minute, else the locale's phrase ("3 hours ago"). */
export function formatRelativeTime(isoText: string, now: number = Date.now()): string {
  if (isoText.trim() === "") return "—";
  const at = Date.parse(isoText);
  if (Number.isNaN(at)) return "—";
  const delta = at - now;
  const distance = Math.abs(delta);
  if (distance < 60_000) return "just now";
  const format = new Intl.RelativeTimeFormat(undefined, { numeric: "auto" });
  for (const [unit, ms] of RELATIVE_UNITS) {
    if (distance >= ms) return format.format(Math.round(delta / ms), unit);
  }
  return "just now";
}

/** The listed fields of `record`, as a new object. */
export function pickFields<T extends object, K extends keyof T>(record: T, keys: readonly K[]): Pick<T, K> {
  const picked = {} as Pick<T, K>;
  for (const key of keys) picked[key] = record[key];
  return picked;
}
