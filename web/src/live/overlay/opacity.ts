// The overlay's see-through levels, in cycling order, and how a stored value selects one.

export interface OpacityLevel {
  label: "Solid" | "Light" | "Sheer" | "Ghost";
  alpha: number;
  /** Tailwind's backdrop blur class for the level. */
  blur: string;
}

export const OPACITY_LEVELS: readonly OpacityLevel[] = [
  { label: "Solid", alpha: 0.95, blur: "backdrop-blur-xl" },
  { label: "Light", alpha: 0.82, blur: "backdrop-blur-lg" },
  { label: "Sheer", alpha: 0.66, blur: "backdrop-blur-md" },
  { label: "Ghost", alpha: 0.5, blur: "backdrop-blur-sm" },
];

/**
 * The index of the level whose alpha is nearest to the stored text (the earlier on a tie);
 * 0 ("Solid") for anything that is not a finite number above 0.
 */
export function nearestOpacityLevel(stored: string | null | undefined): number {
  const value = stored == null || stored.trim() === "" ? NaN : Number(stored);
  if (!Number.isFinite(value) || value <= 0) return 0;
  let best = 0;
  OPACITY_LEVELS.forEach((level, i) => {
    if (Math.abs(level.alpha - value) < Math.abs((OPACITY_LEVELS[best]?.alpha ?? 0) - value)) best = i;
  });
  return best;
}

/** The stored form of a level: its alpha as a decimal with a leading zero ("0.5"). */
export function opacityText(index: number): string {
  return String(OPACITY_LEVELS[index]?.alpha ?? OPACITY_LEVELS[0]?.alpha);
}

/** The see-through tooltip; the overlay cannot move itself on Linux, so it promises no moving there. */
export function seeThroughTooltip(label: string, platform: string): string {
  const base = `See-through: ${label} — click to cycle.`;
  return platform === "linux" ? base : `${base} Ctrl+Arrow moves the window (Shift = bigger step).`;
}
