// Spaced repetition of drill cards: the next review state after a grade, whether a card is
// due, and the order of a review queue. Pure functions of a card and a clock.

import type { Flashcard } from "@/data/schemas";
import { clamp } from "@/lib/utils";

export type ReviewState = Flashcard["sr"];
export type CardStatus = ReviewState["status"];
export type Grade = "again" | "hard" | "good" | "easy";

export const GRADES: readonly { grade: Grade; label: string; hint: string }[] = [
  { grade: "again", label: "Again", hint: "< 1 day" },
  { grade: "hard", label: "Hard", hint: "shorter" },
  { grade: "good", label: "Good", hint: "on track" },
  { grade: "easy", label: "Easy", hint: "longer" },
];

const RANK: Record<CardStatus, number> = { new: 0, learning: 1, review: 2, mastered: 3 };
const DAY_MS = 86_400_000;
const MIN_EASE = 1.3;
const MAX_EASE = 3;

const higher = (a: CardStatus, b: CardStatus): CardStatus => (RANK[a] >= RANK[b] ? a : b);

/**
 * The nearest whole number, a half going up. Products like 10 × 2.35 land a hair below the
 * half in floating point, so a tiny tolerance keeps them at the half they stand for.
 */
function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5 + 1e-9);
}

/** The review state of a freshly generated card. */
export function newReviewState(now: string): ReviewState {
  return { status: "new", dueAt: now, intervalDays: 0, ease: 2.5, lastReviewedAt: null };
}

/** The state after grading `state` with `grade` at `now`. Eases are kept unrounded. */
export function scheduleReview(state: Partial<ReviewState>, grade: Grade, now: Date = new Date()): ReviewState {
  let ease = state.ease === undefined || state.ease === 0 ? 2.5 : state.ease;
  let interval = state.intervalDays ?? 0;
  const current = state.status ?? "new";
  const base: CardStatus = current === "new" ? "learning" : current;
  let status: CardStatus;
  switch (grade) {
    case "again":
      ease = clamp(ease - 0.2, MIN_EASE, MAX_EASE);
      interval = 0;
      status = "learning";
      break;
    case "hard":
      ease = clamp(ease - 0.15, MIN_EASE, MAX_EASE);
      interval = interval <= 0 ? 1 : Math.max(1, roundHalfUp(interval * 1.2));
      status = higher(base, "learning");
      break;
    case "good":
      interval = interval <= 0 ? 1 : roundHalfUp(interval * ease);
      status = higher(base, interval >= 21 ? "review" : "learning");
      break;
    case "easy":
      ease = clamp(ease + 0.15, MIN_EASE, MAX_EASE);
      interval = interval <= 0 ? 3 : roundHalfUp(interval * ease * 1.3);
      status = higher(base, interval >= 60 ? "mastered" : "review");
      break;
  }
  const at = now.getTime();
  return {
    status,
    ease,
    intervalDays: interval,
    dueAt: new Date(at + interval * DAY_MS).toISOString(),
    lastReviewedAt: new Date(at).toISOString(),
  };
}

type Schedulable = Pick<Flashcard, "sr">;

function dueTime(card: Schedulable): number {
  return card.sr.dueAt === null ? Number.NaN : Date.parse(card.sr.dueAt);
}

function dueBy(card: Schedulable, limit: number): boolean {
  if (card.sr.status === "new") return true;
  const at = dueTime(card);
  return Number.isNaN(at) || at <= limit;
}

/** New, without a due time, with an unreadable one, or due at or before `now`. */
export function isDue(card: Schedulable, now: Date = new Date()): boolean {
  return dueBy(card, now.getTime());
}

/** As `isDue`, against the end of the current local day. */
export function isDueToday(card: Schedulable, now: Date = new Date()): boolean {
  const end = new Date(now.getTime());
  end.setHours(23, 59, 59, 999);
  return dueBy(card, end.getTime());
}

/** The due cards among `cards`: new ones last, each group by due time (none = earliest). */
export function reviewQueue<T extends Schedulable>(cards: readonly T[], now: Date = new Date()): T[] {
  const key = (card: T) => {
    const at = dueTime(card);
    return Number.isNaN(at) ? Number.NEGATIVE_INFINITY : at;
  };
  return cards
    .filter((card) => isDue(card, now))
    .sort((a, b) => {
      const group = Number(a.sr.status === "new") - Number(b.sr.status === "new");
      if (group !== 0) return group;
      const ka = key(a);
      const kb = key(b);
      return ka === kb ? 0 : ka < kb ? -1 : 1;
    });
}
