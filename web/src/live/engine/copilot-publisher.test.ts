import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeLiveSessionDeps } from "@/test/live-session-deps";
import type { CopilotCard } from "./answers";
import { buildCopilotUpdate, type CopilotSource, type CopilotUpdate } from "./copilot-publisher";
import { createLiveSession } from "./session";

const card = (id: string, over: Partial<CopilotCard> = {}): CopilotCard => ({
  id,
  question: `q${id}`,
  text: `a${id}`,
  streaming: false,
  at: "2026-01-01T00:00:00Z",
  confirmed: true,
  ...over,
});

// Newest first, as the engine keeps them: 9 is the newest, 3 unconfirmed.
const CARDS = [9, 8, 7, 6, 5, 4, 3, 2, 1].map((n) => card(String(n), { confirmed: n !== 3 }));

const source = (over: Partial<CopilotSource>): CopilotSource => ({
  status: "active",
  capture: "on",
  captureProblem: null,
  liveCaption: "",
  suggestions: CARDS,
  pushToAnswer: false,
  pendingQuestion: "",
  draft: null,
  error: null,
  ...over,
});

describe("buildCopilotUpdate", () => {
  it.each<[string, Partial<CopilotSource>, CopilotUpdate]>([
    [
      "idle: no cards, no push, nothing optional",
      {
        status: "idle",
        liveCaption: "hello",
        pushToAnswer: true,
        pendingQuestion: "Why?",
        draft: { text: "d", streaming: true },
      },
      { active: false, cards: [], pushMode: false },
    ],
    ["error counts as idle", { status: "error" }, { active: false, cards: [], pushMode: false }],
    [
      "push mode: pending (even empty) and the draft's text and streaming",
      { suggestions: [], pushToAnswer: true, draft: { text: "draft", streaming: false } },
      {
        active: true,
        capture: "on",
        cards: [],
        pushMode: true,
        pending: "",
        draft: { text: "draft", streaming: false },
      },
    ],
    [
      "caption while starting, push off",
      { status: "starting", capture: "opening", suggestions: [], liveCaption: "so tell me", pendingQuestion: "x" },
      { active: true, capture: "opening", caption: "so tell me", cards: [], pushMode: false },
    ],
    [
      "the session's error while active, beside its cards",
      { suggestions: [card("1")], error: "The AI server is busy — please try again in a moment." },
      {
        active: true,
        capture: "on",
        cards: [
          {
            id: "1",
            question: "q1",
            text: "a1",
            grounding: null,
            warning: null,
            streaming: false,
            deepStreaming: false,
          },
        ],
        pushMode: false,
        error: "The AI server is busy — please try again in a moment.",
      },
    ],
    [
      "a failed deep answer's mark and a failed draft's mark",
      {
        suggestions: [card("1", { deepText: "I led", deepWarning: "Answer failed: cut" })],
        pushToAnswer: true,
        draft: { text: "Ship", streaming: false, failure: "Answer failed: busy" },
      },
      {
        active: true,
        capture: "on",
        cards: [
          {
            id: "1",
            question: "q1",
            text: "a1",
            grounding: null,
            warning: null,
            streaming: false,
            deepText: "I led",
            deepStreaming: false,
            deepWarning: "Answer failed: cut",
          },
        ],
        pushMode: true,
        pending: "",
        draft: { text: "Ship", streaming: false, failure: "Answer failed: busy" },
      },
    ],
    [
      "no error once the session is over",
      { status: "idle", capture: "off", error: "Mic lost" },
      { active: false, cards: [], pushMode: false },
    ],
    [
      "an ended capture: said, with its words before a later answer failure",
      {
        suggestions: [],
        capture: "ended",
        captureProblem: "Listening stopped: the sound server is not answering.",
        error: "The AI server is busy — please try again in a moment.",
      },
      {
        active: true,
        capture: "ended",
        cards: [],
        pushMode: false,
        error: "Listening stopped: the sound server is not answering.",
      },
    ],
    [
      "a capture being opened is not listening",
      { suggestions: [], capture: "opening" },
      { active: true, capture: "opening", cards: [], pushMode: false },
    ],
  ])("%s", (_name, over, expected) => {
    // toStrictEqual: a key present with an undefined value would fail here.
    expect(buildCopilotUpdate(source(over))).toStrictEqual(expected);
  });

  it("takes the 6 newest confirmed cards oldest first, with absent fields left out", () => {
    const update = buildCopilotUpdate(
      source({
        suggestions: [
          card("s", { source: "scan", deepText: "", warning: "w" }),
          card("d", { grounding: "weak", deepText: "deep", deepStreaming: true }),
          ...CARDS,
        ],
      }),
    );
    expect(update.cards.map((c) => c.id)).toEqual(["6", "7", "8", "9", "d", "s"]);
    expect(JSON.parse(JSON.stringify(update.cards.slice(-3)))).toStrictEqual([
      { id: "9", question: "q9", text: "a9", grounding: null, warning: null, streaming: false, deepStreaming: false },
      {
        id: "d",
        question: "qd",
        text: "ad",
        grounding: "weak",
        warning: null,
        streaming: false,
        deepText: "deep",
        deepStreaming: true,
      },
      {
        id: "s",
        question: "qs",
        text: "as",
        grounding: null,
        warning: "w",
        streaming: false,
        source: "scan",
        deepStreaming: false,
      },
    ]);
  });
});

describe("the session's overlay publisher", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function wired() {
    const handlers = new Map<string, (payload: unknown) => void>();
    const updates: CopilotUpdate[] = [];
    const { deps, answers } = fakeLiveSessionDeps({
      listen: (name, handler) => {
        handlers.set(name, handler as (payload: unknown) => void);
        return Promise.resolve(() => {
          handlers.delete(name);
        });
      },
      emit: (event, payload) => {
        if (event === "copilot:update") updates.push(JSON.parse(JSON.stringify(payload)) as CopilotUpdate);
      },
    });
    const session = createLiveSession(deps);
    const start = () =>
      session.start({ mode: "consent_meeting", source: "s", audioSource: "system", consentConfirmed: true });
    return { session, start, updates, answers, handlers };
  }

  it("sends at most three updates for 50 deltas within 100 ms, the last complete", async () => {
    const w = wired();
    await w.start();
    w.session.ask("How do you test a throttle?");
    await vi.advanceTimersByTimeAsync(200);
    const before = w.updates.length;
    const answer = w.answers[0];
    if (answer === undefined) throw new Error("no answer started");
    let full = "";
    for (let i = 0; i < 50; i++) {
      full += `w${String(i)} `;
      answer.onDelta(`w${String(i)} `);
      await vi.advanceTimersByTimeAsync(2);
    }
    await vi.advanceTimersByTimeAsync(200);
    const burst = w.updates.slice(before);
    expect(burst.length).toBeGreaterThanOrEqual(2);
    expect(burst.length).toBeLessThanOrEqual(3);
    expect(burst.at(-1)?.cards.at(-1)?.text).toBe(full);
  });

  it("changes the overlay cannot see send nothing and do not hold the next visible one back", async () => {
    const w = wired();
    await w.start();
    await vi.advanceTimersByTimeAsync(200);
    const before = w.updates.length;
    const tentative: CopilotCard = { id: "t1", question: "q", text: "", streaming: true, at: "", confirmed: false };
    for (const text of ["a", "ab", "abc"]) {
      w.session.answers.store.setState((s) => ({
        suggestions: [{ ...tentative, text }, ...s.suggestions.filter((c) => c.id !== "t1")],
      }));
    }
    expect(w.updates.length).toBe(before);
    w.session.upsertScanCard("scan-1", "Use a heap.", true);
    expect(w.updates.length).toBe(before + 1);
    expect(w.updates.at(-1)?.cards.map((c) => c.text)).toEqual(["Use a heap."]);
  });

  it("answers copilot:request at once with the last payload, and stops on teardown", async () => {
    const w = wired();
    w.handlers.get("copilot:request")?.(undefined);
    expect(w.updates).toEqual([]);
    await w.start();
    await vi.advanceTimersByTimeAsync(100);
    const count = w.updates.length;
    w.handlers.get("copilot:request")?.(undefined);
    expect(w.updates.length).toBe(count + 1);
    expect(w.updates.at(-1)?.active).toBe(true);
    // The card goes out at once; its streaming change waits in the slot when teardown comes.
    w.session.ask("One more?");
    await vi.advanceTimersByTimeAsync(0);
    const answer = w.answers[0];
    if (answer === undefined) throw new Error("no answer started");
    answer.onDelta("partial");
    const sent = w.updates.length;
    w.session.dispose();
    await vi.advanceTimersByTimeAsync(500);
    expect(w.handlers.size).toBe(0);
    expect(w.updates.length).toBe(sent);
  });

  it("turns copilot:scan into a scan card, remembered once it has ended", async () => {
    const w = wired();
    const scan = w.handlers.get("copilot:scan");
    scan?.({ text: "no id" });
    scan?.({ id: "scan-1", text: "Two pointers", streaming: true });
    expect(w.session.answers.priorTurns()).toEqual([]);
    scan?.({ id: "scan-1", text: "Two pointers, O(n).", streaming: false });
    expect(w.session.answers.store.getState().suggestions).toMatchObject([
      { id: "scan-1", text: "Two pointers, O(n).", streaming: false, source: "scan", confirmed: true },
    ]);
    expect(w.session.answers.priorTurns().map((t) => t.answer)).toEqual(["Two pointers, O(n)."]);
    // Outside a session the overlay is told of no cards.
    await vi.advanceTimersByTimeAsync(100);
    expect(w.updates.at(-1)).toStrictEqual({ active: false, cards: [], pushMode: false });
  });
});
