import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RetrievalHit } from "@/ai";
import { ANSWER_CUT_OFF } from "@/ai/errors";
import type { LiveAnswerOptions, LiveAnswerResult } from "@/live/ai/live-answer";
import { createAnswers, type AnswerDeps, type AnswerSettings } from "./answers";

interface Call {
  question: string;
  onDelta: (d: string) => void;
  options: LiveAnswerOptions;
  resolve: (r: LiveAnswerResult) => void;
  reject: (e: unknown) => void;
}

function harness(settings: Partial<AnswerSettings> = {}) {
  const calls: Call[] = [];
  let n = 0;
  let epoch = 1;
  const errors: string[] = [];
  const current: AnswerSettings = {
    watchScreen: false,
    dualModel: false,
    accountConnected: false,
    deepModel: "",
    deepReasoningEffort: "high",
    ...settings,
  };
  const session = new AbortController();
  const deps = {
    generateLiveAnswer: vi.fn(
      (question: string, onDelta: (d: string) => void, options: LiveAnswerOptions) =>
        new Promise<LiveAnswerResult>((resolve, reject) => {
          calls.push({ question, onDelta, options, resolve, reject });
        }),
    ),
    answerFromScreen: vi.fn<AnswerDeps["answerFromScreen"]>(() => Promise.resolve("")),
    retrieveEvidenceSafe: vi.fn((): Promise<RetrievalHit[]> =>
      Promise.resolve([{ id: "e", text: "ev", source: "cv", score: 1 }]),
    ),
    prepareLiveAnswer: vi.fn(),
    settings: () => current,
    context: () => ({
      profileId: "p1",
      jdId: null,
      roleContext: "",
      instruction: "Be brief",
      threshold: 0.6,
      language: "auto",
    }),
    epoch: () => epoch,
    mounted: () => true,
    sessionSignal: () => session.signal,
    setError: (m: string) => errors.push(m),
    answered: vi.fn(),
    setLastAnswer: vi.fn(),
    log: vi.fn(),
    warn: vi.fn(),
    clearConfirmTimer: vi.fn(),
    newId: () => `a${String(++n)}`,
    nowIso: () => "2026-01-01T00:00:00.000Z",
  } satisfies AnswerDeps;
  const answers = createAnswers(deps);
  const cards = () => answers.store.getState().suggestions;
  const settle = async () => {
    await vi.advanceTimersByTimeAsync(0);
  };
  return { answers, deps, calls, cards, settle, errors, session, bump: () => epoch++ };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("queue and runner", () => {
  it("five confirmed questions while one runs: the queue keeps 3, dropping the newest", async () => {
    const h = harness();
    h.answers.answerConfirmed("q1");
    await h.settle();
    for (const q of ["q2", "q3", "q4", "q5", "q6"]) h.answers.answerConfirmed(q);
    await h.settle();
    expect(h.calls.map((c) => c.question)).toEqual(["q1"]);
    for (let i = 0; i < 4; i++) {
      h.calls.at(-1)?.resolve({ text: `ans ${String(i)}`, grounding: "grounded" });
      await h.settle();
    }
    expect(h.calls.map((c) => c.question)).toEqual(["q1", "q2", "q3", "q4"]);
    expect(h.cards().map((c) => c.question)).toEqual(["q4", "q3", "q2", "q1"]);
  });

  it("streams into the card, passes the context, remembers a confirmed answer once", async () => {
    const h = harness();
    h.answers.answerConfirmed("  What is Kafka? ", "de", "technical");
    await h.settle();
    const call = h.calls[0];
    expect(h.cards()[0]).toMatchObject({ question: "What is Kafka?", streaming: true, confirmed: true, text: "" });
    call?.onDelta("Kafka ");
    call?.onDelta("is a log.");
    expect(h.cards()[0]?.text).toBe("Kafka is a log.");
    expect(call?.options).toMatchObject({
      answerLang: "de",
      kind: "technical",
      profileId: "p1",
      instruction: "Be brief",
      threshold: 0.6,
      preRetrieved: [{ id: "e" }],
    });
    expect(call?.options.forcedLanguage).toBeUndefined();
    call?.resolve({ text: "", grounding: "weak", warning: "thin" });
    await h.settle();
    expect(h.cards()[0]).toMatchObject({
      text: "Kafka is a log.",
      grounding: "weak",
      warning: "thin",
      streaming: false,
    });
    h.answers.confirmAnswer(h.cards()[0]?.id ?? "");
    expect(h.answers.priorTurns()).toEqual([{ question: "What is Kafka?", answer: "Kafka is a log." }]);
  });

  it("waits at most 1500 ms for evidence", async () => {
    const h = harness();
    h.deps.retrieveEvidenceSafe.mockReturnValueOnce(new Promise(() => undefined));
    h.answers.answerConfirmed("slow evidence");
    await vi.advanceTimersByTimeAsync(1499);
    expect(h.calls.length).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls[0]?.options.preRetrieved).toEqual([]);
  });

  it("a question queued under a newer epoch runs once the older runner finishes", async () => {
    const h = harness();
    h.answers.answerConfirmed("q1");
    await h.settle();
    h.bump();
    h.answers.answerConfirmed("q2");
    await h.settle();
    h.calls[0]?.resolve({ text: "a1", grounding: "grounded" });
    await h.settle();
    expect(h.calls.map((c) => c.question)).toEqual(["q1", "q2"]);
  });

  it("an answer reset while it waits for its evidence ends its card at once", async () => {
    const h = harness();
    h.deps.retrieveEvidenceSafe.mockReturnValueOnce(new Promise(() => undefined));
    h.answers.answerConfirmed("slow evidence");
    await h.settle();
    h.bump();
    h.answers.reset(false);
    await h.settle();
    expect([h.cards()[0]?.streaming, h.calls.length]).toEqual([false, 0]);
  });

  it.each<[string, boolean, string[][]]>([
    ["without the watched screen", false, [["p1"]]],
    ["with the watched screen, which answers first", true, []],
  ])("the answer's other reads start before its evidence arrives: %s", async (_name, watchScreen, prepared) => {
    const h = harness({ watchScreen });
    h.deps.retrieveEvidenceSafe.mockReturnValueOnce(new Promise(() => undefined));
    h.answers.answerConfirmed("slow evidence");
    await h.settle();
    expect(h.deps.prepareLiveAnswer.mock.calls).toEqual(prepared);
    expect(h.calls.length).toBe(0);
  });

  it("a tentative answer confirmed while streaming shows and is remembered when it finishes", async () => {
    const h = harness();
    h.answers.enqueueAnswer({ id: "t1", query: "Why Go?", evidence: Promise.resolve([]), confirmed: false });
    await h.settle();
    h.calls[0]?.onDelta("Because");
    expect(h.cards()[0]?.confirmed).toBe(false);
    h.answers.confirmAnswer("t1");
    expect(h.cards()[0]).toMatchObject({ confirmed: true, text: "Because" });
    expect(h.answers.priorTurns()).toEqual([]);
    h.calls[0]?.resolve({ text: "Because it is simple.", grounding: "grounded" });
    await h.settle();
    h.answers.confirmAnswer("t1");
    expect(h.answers.priorTurns()).toEqual([{ question: "Why Go?", answer: "Because it is simple." }]);
  });

  it("cancelUnconfirmed removes hidden cards and keeps scan cards", async () => {
    const h = harness();
    h.answers.upsertScanCard("s1", "scan text", true);
    h.answers.enqueueAnswer({ id: "t1", query: "Hidden?", evidence: Promise.resolve([]), confirmed: false });
    await h.settle();
    h.answers.cancelUnconfirmed();
    expect(h.cards().map((c) => c.id)).toEqual(["s1"]);
    expect(h.calls[0]?.options.signal?.aborted).toBe(true);
  });

  it("keeps 12 cards, the 13th pushing out the oldest", () => {
    const h = harness();
    for (let i = 0; i < 13; i++) h.answers.upsertScanCard(`s${String(i)}`, "x", false);
    expect([h.cards().length, h.cards().at(-1)?.id, h.cards()[0]?.id]).toEqual([12, "s1", "s12"]);
    h.answers.upsertScanCard("s5", "updated", true);
    expect(h.cards().find((c) => c.id === "s5")).toMatchObject({
      text: "updated",
      streaming: true,
      question: "Problem on my screen (scanned)",
      source: "scan",
    });
  });

  it("recordScanTurn ignores blank text and keeps the last 4 turns", () => {
    const h = harness();
    h.answers.recordScanTurn("   ");
    expect(h.answers.priorTurns()).toEqual([]);
    for (let i = 0; i < 5; i++) h.answers.rememberTurn(`q${String(i)}`, "a".repeat(1300));
    h.answers.recordScanTurn("solution");
    expect(h.answers.priorTurns().map((t) => [t.question, t.answer.length])).toEqual([
      ["q2", 1200],
      ["q3", 1200],
      ["q4", 1200],
      ["[On-screen coding/design problem I scanned from my screen]", 8],
    ]);
  });
});

describe("screen path", () => {
  it("uses the screen answer when there is one, else falls back to the standard answer", async () => {
    const h = harness({ watchScreen: true });
    h.deps.answerFromScreen.mockResolvedValueOnce("screen answer");
    h.answers.answerConfirmed("Solve this");
    await h.settle();
    expect([h.calls.length, h.cards()[0]?.streaming, h.cards()[0]?.grounding]).toEqual([0, false, undefined]);
    h.deps.answerFromScreen.mockRejectedValueOnce(new Error("vision failed"));
    h.answers.answerConfirmed("Solve that");
    await h.settle();
    expect(h.calls.length).toBe(1);
    expect(h.deps.log).toHaveBeenCalledWith(
      expect.objectContaining({
        label: "Screen-aware answer failed, falling back",
        response: "vision failed",
        status: "error",
      }),
    );
    h.calls[0]?.resolve({ text: "std", grounding: "grounded" });
    await h.settle();
    expect(h.cards()[0]?.grounding).toBe("grounded");
  });

  it("a screen answer cut off half-way leaves nothing of itself in the standard answer", async () => {
    const h = harness({ watchScreen: true });
    h.deps.answerFromScreen.mockImplementationOnce(({ onDelta }) => {
      onDelta("Line 3 opens the");
      return Promise.reject(new Error("The answer was cut off — please ask again."));
    });
    h.answers.answerConfirmed("What does line 3 do?");
    await h.settle();
    h.calls[0]?.onDelta("It reads the config.");
    expect(h.cards()[0]).toMatchObject({ text: "It reads the config.", streaming: true });
  });
});

describe("failures", () => {
  it.each([
    [false, "NO_PROVIDER", "Add an API key in Settings to get live answers.", "No API key — add one in Settings."],
    [
      true,
      "Unauthorized",
      "Connect your account (Settings → Account) to get live answers.",
      "Not connected — sign in under Settings → Account.",
    ],
    [
      false,
      "502 Bad Gateway",
      "The AI server is busy — please try again in a moment.",
      "Answer failed: The AI server is busy — please try again in a moment.",
    ],
  ])("account %s, %s", async (account, m, error, warning) => {
    const h = harness({ accountConnected: account });
    h.answers.answerConfirmed("q");
    await h.settle();
    h.calls[0]?.reject(new Error(m));
    await h.settle();
    expect([h.errors, h.cards()[0]?.warning, h.cards()[0]?.streaming]).toEqual([[error], warning, false]);
  });

  it.each<[string, (h: ReturnType<typeof harness>) => void, string[]]>([
    [
      "confirmed",
      (h) => {
        h.answers.confirmAnswer("t1");
      },
      ["boom"],
    ],
    [
      "cancelled",
      (h) => {
        h.answers.cancelAnswer("t1");
      },
      [],
    ],
    [
      "replaced by a confirmed answer",
      (h) => {
        h.answers.answerConfirmed("q2");
      },
      [],
    ],
  ])("a tentative answer that failed shows the failure line only once it is %s", async (_name, then, errors) => {
    const h = harness();
    h.answers.enqueueAnswer({ id: "t1", query: "q", evidence: Promise.resolve([]), confirmed: false });
    await h.settle();
    h.calls[0]?.reject(new Error("boom"));
    await h.settle();
    then(h);
    h.answers.confirmAnswer("t1");
    expect(h.errors).toEqual(errors);
  });

  it("a tentative failure warns on the card only; an abort just ends it", async () => {
    const h = harness();
    h.answers.enqueueAnswer({ id: "t1", query: "q", evidence: Promise.resolve([]), confirmed: false });
    await h.settle();
    h.calls[0]?.reject(new Error("boom"));
    await h.settle();
    expect([h.errors, h.cards()[0]?.warning]).toEqual([[], "Answer failed: boom"]);
    h.answers.answerConfirmed("q2");
    await h.settle();
    h.calls[1]?.reject(Object.assign(new Error("aborted"), { name: "AbortError" }));
    await h.settle();
    expect([h.errors, h.cards()[0]?.warning, h.cards()[0]?.streaming]).toEqual([[], undefined, false]);
  });
});

describe("deep answers", () => {
  it("streams a deep answer for a confirmed item and drops one that echoes the question", async () => {
    const h = harness({ dualModel: true, deepModel: "o-deep" });
    h.answers.answerConfirmed("What is a partition?");
    await h.settle();
    h.calls[0]?.resolve({ text: "A log.", grounding: "grounded" });
    await h.settle();
    const deep = h.calls[1];
    expect(deep?.options).toMatchObject({ model: "o-deep", deep: true, reasoningEffort: "high" });
    expect(h.cards()[0]?.deepStreaming).toBe(true);
    deep?.onDelta("What is a partition?");
    deep?.resolve({ text: "", grounding: "grounded" });
    await h.settle();
    expect(h.cards()[0]).toMatchObject({ deepStreaming: false, deepText: "" });
    expect(h.deps.warn).toHaveBeenCalledWith("[live] deep answer echoed the question — discarding");
  });

  it.each<[string, string[], Error, string]>([
    [
      "cut off half-way",
      ["I led the response", " … twenty minutes; I"],
      new Error(ANSWER_CUT_OFF),
      "Answer failed: The AI server is busy — please try again in a moment.",
    ],
    [
      "failing with nothing received",
      [],
      new Error("OpenAI stream: Rate limit reached for o-deep"),
      "Answer failed: OpenAI stream: Rate limit reached for o-deep",
    ],
  ])(
    "a deep answer %s keeps its part and is marked as failed; the failure line stays as it was",
    async (_name, pieces, error, mark) => {
      const h = harness({ dualModel: true, deepModel: "o-deep" });
      h.answers.answerConfirmed("Tell me about an outage you led.");
      await h.settle();
      h.calls[0]?.resolve({ text: "The checkout outage.", grounding: "grounded" });
      await h.settle();
      for (const piece of pieces) h.calls[1]?.onDelta(piece);
      h.calls[1]?.reject(error);
      await h.settle();
      expect(h.cards()[0]).toMatchObject({
        text: "The checkout outage.",
        deepStreaming: false,
        deepText: pieces.join(""),
        deepWarning: mark,
      });
      expect(h.errors).toEqual([]);
    },
  );

  it("a deep answer the provider ended early says how, without the card's grounding warning", async () => {
    const h = harness({ dualModel: true, deepModel: "o-deep" });
    h.answers.answerConfirmed("Explain retries");
    await h.settle();
    h.calls[0]?.resolve({ text: "Backoff.", grounding: "weak", warning: "Weak evidence" });
    await h.settle();
    h.calls[1]?.onDelta("Exponential backoff with");
    h.calls[1]?.resolve({
      text: "Exponential backoff with",
      grounding: "weak",
      warning: "Weak evidence Cut short",
      ending: "Cut short",
    });
    await h.settle();
    expect(h.cards()[0]).toMatchObject({
      warning: "Weak evidence",
      deepText: "Exponential backoff with",
      deepWarning: "Cut short",
    });
  });

  it("an answer the filter stopped keeps the stop apart from its warning, on its card", async () => {
    const h = harness();
    h.answers.answerConfirmed("Explain retries");
    await h.settle();
    h.calls[0]?.resolve({ text: "Backoff", grounding: "weak", warning: "Weak evidence", stopped: "Filtered" });
    await h.settle();
    expect(h.cards()[0]).toMatchObject({ warning: "Weak evidence", stopped: "Filtered" });
  });

  it("a deep answer ended by the session's end is not marked", async () => {
    const h = harness({ dualModel: true, deepModel: "o-deep" });
    h.answers.answerConfirmed("Explain retries");
    await h.settle();
    h.calls[0]?.resolve({ text: "Backoff.", grounding: "grounded" });
    await h.settle();
    h.calls[1]?.onDelta("Exponential");
    h.session.abort();
    h.calls[1]?.reject(Object.assign(new Error("aborted"), { name: "AbortError" }));
    await h.settle();
    expect(h.cards()[0]).toMatchObject({ deepStreaming: false, deepText: "Exponential" });
    expect(h.cards()[0]?.deepWarning).toBeUndefined();
  });

  it("cancelling a card aborts its deep answer", async () => {
    const h = harness({ dualModel: true, accountConnected: true });
    h.answers.answerConfirmed("Explain retries");
    await h.settle();
    h.calls[0]?.resolve({ text: "Backoff.", grounding: "grounded" });
    await h.settle();
    const id = h.cards()[0]?.id ?? "";
    h.answers.cancelAnswer(id);
    expect([h.calls[1]?.options.signal?.aborted, h.cards().length]).toEqual([true, 0]);
  });
});
