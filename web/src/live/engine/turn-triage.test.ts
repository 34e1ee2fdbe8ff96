import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TriageDecision } from "@/live/ai/triage-schema";
import { createTriage, TRIAGE_CAP_MESSAGE, type TriageDeps } from "./turn-triage";

const decision = (fields: Partial<TriageDecision>): TriageDecision => ({
  action: "answer",
  query: "",
  kind: "question",
  confidence: 0.8,
  lang: "",
  ...fields,
});

function harness(opts: { smart?: boolean; router?: (turn: string) => Promise<TriageDecision | null> } = {}) {
  const calls: string[] = [];
  let n = 0;
  let epoch = 1;
  const answers = {
    enqueueAnswer: vi.fn((a: { id: string; query: string; confirmed: boolean }) =>
      calls.push(`enqueue ${a.id} ${a.query}`),
    ),
    cancelUnconfirmed: vi.fn(() => calls.push("cancelUnconfirmed")),
    answerConfirmed: vi.fn((text: string, lang?: string, kind?: string) =>
      calls.push(`confirmed ${text}${lang ? ` lang=${lang}` : ""}${kind ? ` kind=${kind}` : ""}`),
    ),
    confirmAnswer: vi.fn((id: string) => calls.push(`confirm ${id}`)),
    cancelAnswer: vi.fn((id: string) => calls.push(`cancel ${id}`)),
    prepareAnswer: vi.fn(() => calls.push("prepareAnswer")),
  };
  const prepared: string[] = [];
  const errors: string[] = [];
  const log = vi.fn();
  const router = vi.fn(opts.router ?? (() => Promise.resolve(null)));
  const deps: TriageDeps = {
    answers,
    triageTurn: (turn) => router(turn),
    retrieveEvidenceSafe: () => Promise.resolve([]),
    prepareEvidence: (question, k, profileId) => prepared.push(`${question} k=${String(k)} ${profileId ?? "-"}`),
    smartTriage: () => opts.smart ?? true,
    providerReady: () => true,
    pushToAnswer: () => false,
    profileId: () => "p1",
    epoch: () => epoch,
    mounted: () => true,
    signal: () => new AbortController().signal,
    setError: (m) => errors.push(m),
    log,
    newId: () => `t${String(++n)}`,
    now: () => Date.now(),
  };
  const triage = createTriage(deps);
  const bump = () => {
    epoch++;
  };
  return { triage, calls, errors, log, router, bump, answers, prepared };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("triage windows", () => {
  it("keyword mode records no triaged turn, so a repeat is answered again", async () => {
    const h = harness({ smart: false });
    await h.triage.handleTurn("What is Kafka?");
    await h.triage.handleTurn("What is Kafka?");
    expect(h.calls).toEqual(["confirmed What is Kafka?", "confirmed What is Kafka?"]);
  });

  it.each([
    [5999, 1],
    [6000, 2],
  ])("a repeat within 6 s is dropped by smart triage (gap %i ms → %i router calls)", async (gap, count) => {
    const h = harness();
    const first = h.triage.handleTurn("What is Kafka?");
    await vi.advanceTimersByTimeAsync(gap);
    await first;
    await h.triage.handleTurn("what is kafka");
    expect(h.router).toHaveBeenCalledTimes(count);
  });

  it.each([
    [1999, ["Tell me about Kafka.", "Tell me about Kafka. And partitions?"]],
    [2000, ["Tell me about Kafka.", "And partitions?"]],
  ])("a different turn within 2 s merges (gap %i)", async (gap, routed) => {
    const h = harness({ router: () => new Promise(() => undefined) });
    void h.triage.handleTurn("Tell me about Kafka.");
    await vi.advanceTimersByTimeAsync(gap);
    void h.triage.handleTurn("And partitions?");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.router.mock.calls.map((c) => c[0])).toEqual(routed);
  });

  it("non-Latin turns never repeat and always merge within 2 s", async () => {
    const h = harness({ router: () => new Promise(() => undefined) });
    void h.triage.handleTurn("Расскажите о проекте");
    await vi.advanceTimersByTimeAsync(500);
    void h.triage.handleTurn("Расскажите о проекте");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.router.mock.calls[1]?.[0]).toBe("Расскажите о проекте Расскажите о проекте");
  });

  it("noise is dropped; wait and ignore forget the turn so the next is not merged", async () => {
    const h = harness({ router: () => Promise.resolve(decision({ action: "ignore" })) });
    await h.triage.handleTurn("Okay.");
    expect(h.calls).toEqual([]);
    await h.triage.handleTurn("Let me share my screen.");
    await h.triage.handleTurn("What is your biggest weakness?");
    expect(h.router.mock.calls.map((c) => c[0])).toEqual(["Let me share my screen.", "What is your biggest weakness?"]);
    expect(h.calls.filter((c) => c.startsWith("cancel t"))).toEqual(["cancel t1", "cancel t2"]);
  });
});

describe("a turn prepared during its quiet time", () => {
  // The previous turn "What is Kafka?" closed at 0; the next line's quiet time ends `inMs` after `at`.
  it.each([
    ["uh-huh", 3000, 350, []],
    ["what is kafka", 5000, 350, []],
    ["what is kafka", 5700, 350, ["what is kafka k=6 p1"]],
    ["And Flink?", 1000, 350, ["What is Kafka? And Flink? k=6 p1"]],
    ["And Flink?", 1800, 350, ["And Flink? k=6 p1"]],
  ])("%j at %i ms with %i ms of quiet → %j", async (line, at, inMs, expected) => {
    const h = harness();
    await h.triage.handleTurn("What is Kafka?");
    await vi.advanceTimersByTimeAsync(at);
    h.calls.length = 0;
    h.triage.prepareTurn(line, inMs);
    expect(h.prepared).toEqual(expected);
    // The answer's other reads start with the evidence; nothing is queued or asked yet.
    expect(h.calls).toEqual(expected.length > 0 ? ["prepareAnswer"] : []);
  });
});

describe("router timing and cap", () => {
  it("a silent router confirms the tentative answer at 900 ms; the 1400 ms timer adds nothing harmful", async () => {
    const h = harness({ router: () => new Promise(() => undefined) });
    void h.triage.handleTurn("How do you scale Kafka consumers?");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls).toEqual(["cancelUnconfirmed", "enqueue t1 How do you scale Kafka consumers?"]);
    await vi.advanceTimersByTimeAsync(899);
    expect(h.calls.length).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls.at(-1)).toBe("confirm t1");
  });

  it("a stop while the router runs cancels the tentative answer", async () => {
    const h = harness({ router: () => new Promise(() => undefined) });
    void h.triage.handleTurn("How do you scale Kafka consumers?");
    await vi.advanceTimersByTimeAsync(100);
    h.bump();
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.calls.slice(2)).toEqual(["cancel t1"]);
  });

  it("the 61st router call in a window trips the cap once; later turns go straight to answers", async () => {
    const g = harness({ router: () => Promise.resolve(decision({ action: "wait" })) });
    for (let i = 0; i < 62; i++) await g.triage.handleTurn(`question ${String(i)} about area ${String(i)}?`);
    expect(g.router).toHaveBeenCalledTimes(60);
    expect(g.errors).toEqual([TRIAGE_CAP_MESSAGE]);
    expect(g.calls.filter((c) => c.startsWith("confirmed"))).toEqual([
      "confirmed question 60 about area 60?",
      "confirmed question 61 about area 61?",
    ]);
  });
});

describe("decisions", () => {
  const turn = "How do Kafka partitions scale?";
  it.each([
    ["null", null, ["confirm t1"]],
    ["same query", decision({ query: turn }), ["confirm t1"]],
    [
      "same query, behavioral",
      decision({ query: turn, kind: "behavioral", lang: "en" }),
      ["cancel t1", `confirmed ${turn} lang=en kind=behavioral`],
    ],
    [
      "covering rewrite",
      decision({ query: "How do Kafka topic partitions scale horizontally?", kind: "technical" }),
      ["cancel t1", "confirmed How do Kafka topic partitions scale horizontally? kind=technical"],
    ],
    ["unanchored rewrite", decision({ query: "Describe Kubernetes operators" }), ["confirm t1"]],
    [
      "unanchored rewrite, multi-part",
      decision({ query: "Describe Kubernetes operators", kind: "multi_part" }),
      ["cancel t1", `confirmed ${turn} kind=multi_part`],
    ],
    ["wait", decision({ action: "wait" }), ["cancel t1"]],
  ])("%s", async (_name, d, expected) => {
    const h = harness({ router: () => Promise.resolve(d) });
    await h.triage.handleTurn(turn);
    expect(h.calls.slice(2)).toEqual(expected);
    const rejected = h.log.mock.calls.some(
      (c) => (c[0] as { label: string }).label === "Rejected unanchored router rewrite",
    );
    expect(rejected).toBe(_name.startsWith("unanchored"));
  });

  it("an older turn's decision only cancels its own answer", () => {
    const h = harness();
    h.triage.applyTriageDecision("old", "x", null);
    expect(h.calls).toEqual(["cancel old"]);
  });
});
