import { describe, expect, it } from "vitest";
import {
  isDue,
  isDueToday,
  newReviewState,
  reviewQueue,
  scheduleReview,
  type Grade,
  type ReviewState,
} from "./review-schedule";

const NOW = new Date("2025-06-10T12:00:00.000Z");
const DAY = 86_400_000;
const state = (over: Partial<ReviewState>): ReviewState => ({ ...newReviewState(NOW.toISOString()), ...over });

/** Grades a new card in turn; the interval, ease and status after each grade. */
function run(grades: Grade[]) {
  let s = newReviewState(NOW.toISOString());
  return grades.map((g) => {
    s = scheduleReview(s, g, NOW);
    return { interval: s.intervalDays, ease: s.ease, status: s.status };
  });
}

describe("scheduleReview", () => {
  // Eases are stored unrounded (2.5 + 0.15 is 2.65 only to within float error): compared closely.
  it.each<[string, Grade[], number[], number[], string[]]>([
    [
      "good five times",
      ["good", "good", "good", "good", "good"],
      [1, 3, 8, 20, 50],
      [2.5, 2.5, 2.5, 2.5, 2.5],
      ["learning", "learning", "learning", "learning", "review"],
    ],
    ["easy three times", ["easy", "easy", "easy"], [3, 11, 42], [2.65, 2.8, 2.95], ["review", "review", "review"]],
    ["hard on a new card", ["hard"], [1], [2.35], ["learning"]],
    ["hard, then hard at interval 1", ["hard", "hard"], [1, 1], [2.35, 2.2], ["learning", "learning"]],
    ["again after good", ["good", "again"], [1, 0], [2.5, 2.3], ["learning", "learning"]],
  ])("%s", (_name, grades, intervals, eases, statuses) => {
    const steps = run(grades);
    expect(steps.map((s) => s.interval)).toEqual(intervals);
    expect(steps.map((s) => s.status)).toEqual(statuses);
    steps.forEach((s, i) => {
      expect(s.ease).toBeCloseTo(eases[i] ?? Number.NaN, 9);
    });
  });

  it.each<[string, Partial<ReviewState>, Grade, { interval: number; ease: number; status: string }]>([
    [
      "hard at interval 3 gives 4",
      { status: "learning", intervalDays: 3 },
      "hard",
      { interval: 4, ease: 2.35, status: "learning" },
    ],
    [
      "again on mastered at ease 1.4 hits the floor",
      { status: "mastered", intervalDays: 90, ease: 1.4 },
      "again",
      { interval: 0, ease: 1.3, status: "learning" },
    ],
    [
      "easy at ease 3 keeps 3",
      { status: "review", intervalDays: 10, ease: 3 },
      "easy",
      { interval: 39, ease: 3, status: "review" },
    ],
    [
      "good from 8 stays learning",
      { status: "learning", intervalDays: 8 },
      "good",
      { interval: 20, ease: 2.5, status: "learning" },
    ],
    [
      "good from 20 reaches review",
      { status: "learning", intervalDays: 20 },
      "good",
      { interval: 50, ease: 2.5, status: "review" },
    ],
    [
      "easy to 60 days reaches mastered",
      { status: "review", intervalDays: 17, ease: 2.55 },
      "easy",
      { interval: 60, ease: 2.7, status: "mastered" },
    ],
    [
      "a half goes up (10 × 2.35 = 23.5)",
      { status: "learning", intervalDays: 10, ease: 2.35 },
      "good",
      { interval: 24, ease: 2.35, status: "review" },
    ],
    [
      "hard never moves mastered down",
      { status: "mastered", intervalDays: 70 },
      "hard",
      { interval: 84, ease: 2.35, status: "mastered" },
    ],
    [
      "good never moves review down",
      { status: "review", intervalDays: 2 },
      "good",
      { interval: 5, ease: 2.5, status: "review" },
    ],
    [
      "a zero ease counts as 2.5",
      { status: "learning", intervalDays: 4, ease: 0 },
      "good",
      { interval: 10, ease: 2.5, status: "learning" },
    ],
    [
      "a negative interval counts as none",
      { status: "learning", intervalDays: -2 },
      "easy",
      { interval: 3, ease: 2.65, status: "review" },
    ],
  ])("%s", (_name, from, grade, expected) => {
    const next = scheduleReview(state(from), grade, NOW);
    expect(next.intervalDays).toBe(expected.interval);
    expect(next.ease).toBeCloseTo(expected.ease, 9);
    expect(next.status).toBe(expected.status);
    expect(next.dueAt).toBe(new Date(NOW.getTime() + expected.interval * DAY).toISOString());
    expect(next.lastReviewedAt).toBe(NOW.toISOString());
  });

  it("missing fields take the defaults of a new card", () => {
    expect(scheduleReview({}, "good", NOW)).toEqual({
      status: "learning",
      ease: 2.5,
      intervalDays: 1,
      dueAt: "2025-06-11T12:00:00.000Z",
      lastReviewedAt: "2025-06-10T12:00:00.000Z",
    });
  });
});

describe("due cards under a fixed clock", () => {
  // Local times, so the end of the local day is known whatever the machine's zone.
  const now = new Date(2025, 5, 10, 12, 0, 0);
  const at = (h: number, m = 0, day = 10) => new Date(2025, 5, day, h, m).toISOString();
  const card = (sr: Partial<ReviewState>, id = "c") => ({ id, sr: state({ status: "learning", ...sr }) });

  it.each<[string, Partial<ReviewState>, boolean, boolean]>([
    ["new, due later", { status: "new", dueAt: at(18, 0, 20) }, true, true],
    ["no due time", { dueAt: null }, true, true],
    ["unparsable due time", { dueAt: "soon-ish" }, true, true],
    ["due an hour ago", { dueAt: at(11) }, true, true],
    ["due exactly now", { dueAt: now.toISOString() }, true, true],
    ["due later today", { dueAt: at(18) }, false, true],
    [
      "due at the last millisecond of today",
      { dueAt: new Date(2025, 5, 10, 23, 59, 59, 999).toISOString() },
      false,
      true,
    ],
    ["due at midnight", { dueAt: at(0, 0, 11) }, false, false],
  ])("%s", (_name, sr, due, dueToday) => {
    expect(isDue(card(sr), now)).toBe(due);
    expect(isDueToday(card(sr), now)).toBe(dueToday);
  });

  it("the queue holds due cards, new ones last, each group by due time with none first", () => {
    const cards = [
      card({ status: "new", dueAt: at(1) }, "new-early"),
      card({ dueAt: at(10) }, "two-hours"),
      card({ dueAt: null, status: "review" }, "none"),
      card({ status: "new", dueAt: at(0) }, "new-earliest"),
      card({ dueAt: at(12, 0, 9) }, "yesterday"),
      card({ dueAt: at(18) }, "later-today"),
    ];
    expect(reviewQueue(cards, now).map((c) => c.id)).toEqual([
      "none",
      "yesterday",
      "two-hours",
      "new-earliest",
      "new-early",
    ]);
  });
});
