// Weakness Shield records: their order on the page, the profile strengths a generated
// shield bridges to, and the search text they are stored with.

import type { Weakness } from "@/data/schemas";
import type { Profile } from "@/data/schemas";
import { repos } from "@/data/entity-repo";

const SEVERITY_RANK: Record<Weakness["severity"], number> = { high: 0, med: 1, low: 2 };

export const SEVERITY_DISPLAY = {
  low: { label: "Low", variant: "success" },
  med: { label: "Medium", variant: "warning" },
  high: { label: "High", variant: "destructive" },
} as const;

/** High before medium before low; within a severity by area in locale order. */
export function sortWeaknesses(list: readonly Weakness[]): Weakness[] {
  return [...list].sort(
    (a, b) => SEVERITY_RANK[a.severity] - SEVERITY_RANK[b.severity] || a.area.localeCompare(b.area),
  );
}

/** The highlights, then the eight highest-level skills (stable for equal levels), by "; ". */
export function profileStrengths(highlights: readonly string[], skills: Profile["skills"]): string {
  const top = [...skills]
    .sort((a, b) => b.level - a.level)
    .slice(0, 8)
    .map((s) => s.name);
  return [...highlights, ...top].filter((p) => p !== "").join("; ");
}

const weaknessSearchText = (w: Weakness) =>
  [w.area, w.honestAnswer, w.diplomaticAnswer, w.bridgeAnswer].filter((p) => p !== "").join("\n");

export function saveWeakness(weakness: Weakness): Promise<Weakness> {
  return repos.weaknesses.put(weakness, { searchText: weaknessSearchText(weakness) });
}

export type ShieldForm = Omit<Weakness, "id">;

export function blankShieldForm(): ShieldForm {
  return {
    area: "",
    severity: "med",
    honestAnswer: "",
    diplomaticAnswer: "",
    learningAnswer: "",
    bridgeAnswer: "",
    whatNotToSay: [],
    recoveryFollowup: "",
  };
}
