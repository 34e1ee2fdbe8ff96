import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LiveSessionSchema, TranscriptSegmentSchema } from "@/data/schemas";
import { removeBridge } from "@/test/fake-bridge";
import { installPageEnv } from "@/test/page-env";
import type { ProxyService } from "@/test/proxy-service";
import {
  LabRun,
  replayQuestions,
  runEval,
  runReplay,
  sessionExportText,
  type EvalRow,
  type ReplayRow,
} from "./lab-runs";

let service: ProxyService;
beforeEach(() => {
  ({ service } = installPageEnv());
});
afterEach(removeBridge);

const SCORE_KEYS = [
  "relevance",
  "structure",
  "clarity",
  "confidence",
  "technicalDepth",
  "seniority",
  "honesty",
  "businessImpact",
  "metrics",
  "conciseness",
];
const scored = (value: number, feedback: string) =>
  JSON.stringify({ scores: Object.fromEntries(SCORE_KEYS.map((k) => [k, value])), feedback });
const refusal = { status: 400, body: { error: "scoring refused" } };

/** Answers each streamed question with "A:" and its number; `hold` keeps one answer open. */
function answers(hold?: { at: number; until: Promise<void> }) {
  let n = 0;
  service.stream(async (_body, emit) => {
    n += 1;
    const text = `A:${String(n)}`;
    if (hold?.at === n) await hold.until;
    emit(text);
    return { ok: true, text };
  });
  return () => n;
}

describe("runEval", () => {
  it("a failing question gives a zero row with its reason and the run goes on", async () => {
    answers();
    // The refusal twice: a refused JSON-mode call is asked once more as a plain call.
    service.script(scored(8, "Good"), refusal, refusal, scored(5, "Thin"));
    const seen: EvalRow[][] = [];
    await runEval(["Q1", "Q2", "Q3"], new LabRun(), (rows) => seen.push(rows));
    expect(seen.map((rows) => rows.length)).toEqual([1, 2, 3]);
    expect(seen[2]).toEqual([
      { question: "Q1", answer: "A:1", grounding: "no_profile", avg: 8, feedback: "Good" },
      { question: "Q2", answer: "", avg: 0, feedback: "Proxy: scoring refused" },
      { question: "Q3", answer: "A:3", grounding: "no_profile", avg: 5, feedback: "Thin" },
    ]);
  });

  it("Stop during a question aborts it, adds no row and asks nothing more", async () => {
    let release = () => undefined as unknown;
    const until = new Promise<void>((r) => {
      release = r;
    });
    const asked = answers({ at: 2, until });
    service.script(scored(7, "Fine"), scored(9, "never used"));
    const run = new LabRun();
    const seen: EvalRow[][] = [];
    const done = runEval(["Q1", "Q2", "Q3"], run, (rows) => seen.push(rows));
    await expect.poll(asked).toBe(2);
    run.stop();
    release();
    await done;
    expect(seen).toEqual([[expect.objectContaining({ question: "Q1", avg: 7 })]]);
    expect(asked()).toBe(2);
    expect(service.bodies()).toHaveLength(1);
  });
});

describe("replay", () => {
  const seg = (seq: number, speaker: "interviewer" | "candidate", text = `t${String(seq)}`) =>
    TranscriptSegmentSchema.parse({ id: `s${String(seq)}`, sessionId: "live-1", seq, speaker, text });

  it("takes the first 30 interviewer questions with text, by sequence", () => {
    const segments = [
      ...Array.from({ length: 45 }, (_, i) => seg(90 - i * 2, "interviewer")),
      seg(1, "candidate"),
      seg(0, "interviewer", "   "),
    ];
    const picked = replayQuestions(segments);
    expect(picked).toHaveLength(30);
    expect(picked.map((s) => s.seq)).toEqual(Array.from({ length: 30 }, (_, i) => 2 + i * 2));
    expect(replayQuestions([seg(1, "candidate"), seg(2, "candidate")])).toEqual([]);
  });

  it("a failing answer becomes a row with its reason", async () => {
    let n = 0;
    service.stream(async (_body, emit) => {
      n += 1;
      if (n === 1) return { ok: false, status: 400, body: { error: "bad question" } };
      emit("Sure.");
      return Promise.resolve({ ok: true, text: "Sure." });
    });
    const seen: ReplayRow[][] = [];
    await runReplay([seg(1, "interviewer", "Why?"), seg(2, "interviewer", "How?")], new LabRun(), (rows) =>
      seen.push(rows),
    );
    expect(seen.at(-1)).toEqual([
      { question: "Why?", answer: expect.stringContaining("bad question") as unknown },
      { question: "How?", answer: "Sure.", grounding: "no_profile" },
    ]);
  });
});

it("the session export holds the session and its segments, indented by two", () => {
  const session = LiveSessionSchema.parse({ id: "live-1", status: "completed" });
  const segments = [TranscriptSegmentSchema.parse({ id: "s1", sessionId: "live-1", text: "Hi" })];
  const text = sessionExportText(session, segments);
  expect(JSON.parse(text)).toEqual({ session, segments });
  expect(text.split("\n")[1]).toBe('  "session": {');
});
