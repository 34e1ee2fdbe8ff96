import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ANSWER_CUT_OFF } from "@/ai/errors";
import type { TriageDecision } from "@/live/ai/triage-schema";
import type { LiveSettings, LiveStartOptions } from "./types";
import { fakeLiveSessionDeps } from "@/test/live-session-deps";
import { createLiveSession, type LiveSessionDeps } from "./session";

const OPTIONS: LiveStartOptions = {
  mode: "consent_meeting",
  source: "Computer audio · default",
  audioSource: "system",
  consentConfirmed: true,
};

function harness(over: { smart?: boolean; realtime?: boolean; push?: boolean; deps?: Partial<LiveSessionDeps> } = {}) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const router = vi.fn((): Promise<TriageDecision | null> => new Promise(() => undefined));
  const prepareTurn = vi.fn();
  const prepareEvidence = vi.fn();
  const retrieveEvidenceSafe = vi.fn(() => Promise.resolve([]));
  const audioStart = vi.fn((runId: string) => Promise.resolve(runId));
  const fake = fakeLiveSessionDeps({
    audioStart,
    listen: (name, handler) => {
      handlers.set(name, handler as (payload: unknown) => void);
      return Promise.resolve(() => {
        handlers.delete(name);
      });
    },
    triageTurn: router,
    smartTriage: () => over.smart ?? false,
    retrieveEvidenceSafe,
    prepareEvidence,
    prepareTurn,
    ...over.deps,
  });
  const settings: LiveSettings = {
    ...fake.deps.settings(),
    sttRealtime: over.realtime ?? false,
    pushToAnswer: over.push ?? false,
  };
  const deps: LiveSessionDeps = { ...fake.deps, settings: () => settings };
  const answers = fake.answers;
  const session = createLiveSession(deps);
  session.setPushToAnswer(over.push ?? false);
  const runId = () => String(audioStart.mock.calls.at(-1)?.[0]);
  const emit = async (event: string, payload?: unknown) => {
    handlers.get(event.replace("{}", runId()))?.(payload);
    await vi.advanceTimersByTimeAsync(0);
  };
  const cards = () => session.answers.store.getState().suggestions;
  return { session, emit, cards, answers, router, handlers, prepareTurn, prepareEvidence, retrieveEvidenceSafe };
}

const chunk = (text: string) => ({ wavBase64: text, sampleRate: 16000, startMs: 0, rms: 0.1, endedBy: "silence" });

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("live road", () => {
  it("a chunk becomes a segment, a turn after 1 s of quiet, and a streamed card", async () => {
    const h = harness();
    await h.session.start(OPTIONS);
    await h.emit("stt:{}:chunk", chunk("How would you design a rate limiter?"));
    expect(h.session.engine.store.getState().segments.length).toBe(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(h.answers.length).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.answers[0]?.question).toBe("How would you design a rate limiter?");
    h.answers[0]?.onDelta("Token bucket");
    expect(h.cards()[0]).toMatchObject({ text: "Token bucket", streaming: true, confirmed: true });
    h.answers[0]?.resolve({ text: "Token bucket per client key.", grounding: "grounded" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.cards()[0]).toMatchObject({ text: "Token bucket per client key.", streaming: false });
    // The interviewer's echo of the answer goes no further.
    await h.emit("stt:{}:chunk", chunk("Token bucket per client"));
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.answers.map((a) => a.question)).toEqual(["How would you design a rate limiter?"]);
    await h.session.stop();
    expect(h.cards().length).toBe(1);
    await h.session.start(OPTIONS);
    expect([h.cards().length, h.session.engine.store.getState().segments.length]).toEqual([0, 0]);
  });

  it("smart triage shows the tentative answer once the silent router times out", async () => {
    const h = harness({ smart: true });
    await h.session.start(OPTIONS);
    await h.emit("stt:{}:chunk", chunk("Tell me about a conflict you resolved."));
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.cards()[0]?.confirmed).toBe(false);
    await vi.advanceTimersByTimeAsync(900);
    expect(h.cards()[0]?.confirmed).toBe(true);
  });
});

describe("a failure on the road and its end", () => {
  const BUSY = "The AI server is busy — please try again in a moment.";
  // Transcription answers 502 while `down.stt` is set.
  function withOutage() {
    const down = { stt: false };
    const h = harness({
      deps: {
        transcribeChunk: (wav) =>
          down.stt
            ? Promise.reject(new Error("OpenAI transcription: 502 Bad Gateway"))
            : Promise.resolve({ text: wav }),
      },
    });
    const error = () => h.session.engine.store.getState().error;
    // A chunk that fails twice (its retry waits 400 ms) is lost with the friendly text.
    const lostChunk = async (text: string) => {
      down.stt = true;
      await h.emit("stt:{}:chunk", chunk(text));
      await vi.advanceTimersByTimeAsync(400);
      down.stt = false;
    };
    const heardQuestion = async (text: string) => {
      await h.emit("stt:{}:chunk", chunk(text));
      await vi.advanceTimersByTimeAsync(1000);
    };
    return { ...h, error, lostChunk, heardQuestion };
  }

  it("a lost chunk's text stays until a later chunk is transcribed and its answer comes through", async () => {
    const h = withOutage();
    await h.session.start(OPTIONS);
    await h.lostChunk("Why did you leave your last job?");
    expect(h.error()).toBe(BUSY);
    await h.heardQuestion("How do you scale reads?");
    h.answers[0]?.onDelta("Replicas");
    expect(h.error()).toBe(BUSY);
    h.answers[0]?.resolve({ text: "Read replicas and a cache.", grounding: "grounded" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.error()).toBeNull();
  });

  it("a failed answer's text goes once the next heard question is answered", async () => {
    const h = withOutage();
    await h.session.start(OPTIONS);
    await h.heardQuestion("What is your biggest weakness?");
    h.answers[0]?.reject(new Error("OpenAI stream: 502 Bad Gateway"));
    await vi.advanceTimersByTimeAsync(0);
    expect([h.error(), h.cards()[0]?.warning]).toEqual([BUSY, `Answer failed: ${BUSY}`]);
    await h.heardQuestion("What are you proud of?");
    h.answers[1]?.resolve({ text: "The billing rewrite.", grounding: "grounded" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.error()).toBeNull();
  });

  it.each<[string, (h: ReturnType<typeof withOutage>) => Promise<void>]>([
    [
      "an answer started before the failure finishes with no transcription since",
      async (h) => {
        await h.heardQuestion("How do you onboard?");
        await h.lostChunk("Tell me about a risk you took?");
        h.answers[0]?.resolve({ text: "Pairing first.", grounding: "grounded" });
      },
    ],
    [
      "a typed question is answered while speech is still lost",
      async (h) => {
        await h.lostChunk("Tell me about a risk you took?");
        h.session.ask("Tell me about a risk you took?");
        await vi.advanceTimersByTimeAsync(0);
        h.answers[0]?.resolve({ text: "A rewrite under deadline.", grounding: "grounded" });
      },
    ],
    [
      "a chunk is transcribed but its answer fails as well",
      async (h) => {
        await h.lostChunk("Tell me about a risk you took?");
        await h.heardQuestion("Why this team?");
        h.answers[0]?.reject(new Error("Request failed: 503"));
      },
    ],
  ])("the failure stays shown when %s", async (_name, steps) => {
    const h = withOutage();
    await h.session.start(OPTIONS);
    await steps(h);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.error()).toBe(BUSY);
  });
});

describe("reads ahead of a turn", () => {
  const turn = ["How do you review code?", 6, undefined];
  it.each<[string, { push?: boolean }, number, unknown[][]]>([
    ["a line for the segmenter starts them, before its turn closes", {}, 1, [turn]],
    ["a push-to-answer line closes no turn and starts none", { push: true }, 0, []],
  ])("%s", async (_name, over, calls, retrievals) => {
    const h = harness({ smart: true, ...over });
    await h.session.start(OPTIONS);
    await h.emit("stt:{}:chunk", chunk("How do you review code?"));
    expect([h.prepareTurn.mock.calls.length, h.router.mock.calls.length]).toEqual([calls, 0]);
    // The turn's evidence starts with the line, under the arguments its answer then asks with.
    expect(h.prepareEvidence.mock.calls).toEqual(retrievals);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.retrieveEvidenceSafe.mock.calls).toEqual(retrievals);
  });
});

describe("triage with the queue", () => {
  it("a cancelled tentative answer is never confirmed by its timer", async () => {
    const h = harness({ smart: true });
    h.router.mockResolvedValue({ action: "wait", query: "", kind: "statement", confidence: 0.5, lang: "" });
    const confirm = vi.spyOn(h.session.answers, "confirmAnswer");
    await h.session.start(OPTIONS);
    await h.emit("stt:{}:chunk", chunk("Let me think about how to phrase this."));
    await vi.advanceTimersByTimeAsync(4000);
    expect([confirm.mock.calls.length, h.cards().length]).toEqual([0, 0]);
  });
});

describe("smart triage and the failure line", () => {
  it("a tentative answer that failed before the router decided shows the failure once its card is confirmed", async () => {
    const h = harness({ smart: true });
    await h.session.start(OPTIONS);
    await h.emit("stt:{}:chunk", chunk("Tell me about a conflict you resolved."));
    await vi.advanceTimersByTimeAsync(1000);
    h.answers[0]?.reject(new Error("OpenAI stream: 503 Service Unavailable"));
    await vi.advanceTimersByTimeAsync(0);
    expect([h.cards()[0]?.confirmed, h.session.engine.store.getState().error]).toEqual([false, null]);
    // The router never answers: its time limit confirms the card.
    await vi.advanceTimersByTimeAsync(900);
    expect([h.cards()[0]?.confirmed, h.cards()[0]?.warning, h.session.engine.store.getState().error]).toEqual([
      true,
      "Answer failed: The AI server is busy — please try again in a moment.",
      "The AI server is busy — please try again in a moment.",
    ]);
  });
});

describe("push-to-answer", () => {
  it("drafts 1100 ms after the last line and answerNow shows the draft without a new request", async () => {
    const h = harness({ push: true });
    await h.session.start(OPTIONS);
    await h.emit("stt:{}:chunk", chunk("What is your"));
    await vi.advanceTimersByTimeAsync(500);
    await h.emit("stt:{}:chunk", chunk("biggest strength?"));
    await vi.advanceTimersByTimeAsync(1099);
    expect(h.answers.length).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.answers[0]?.question).toBe("What is your biggest strength?");
    h.answers[0]?.resolve({ text: "Shipping under pressure.", grounding: "weak" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.session.push.getState().draft).toEqual({
      text: "Shipping under pressure.",
      streaming: false,
      grounding: "weak",
    });
    await h.emit("answer:now");
    expect(h.cards()[0]).toMatchObject({
      question: "What is your biggest strength?",
      text: "Shipping under pressure.",
      grounding: "weak",
      confirmed: true,
    });
    expect([
      h.answers.length,
      h.session.push.getState().draft,
      h.session.engine.store.getState().pendingQuestion,
    ]).toEqual([1, null, ""]);
  });

  it.each<[string, string[], Error, string]>([
    [
      "fails with nothing received",
      [],
      new Error("OpenAI stream: 502 Bad Gateway"),
      "The AI server is busy — please try again in a moment.",
    ],
    [
      "is cut off half-way",
      ["Shipping under"],
      new Error(ANSWER_CUT_OFF),
      "The AI server is busy — please try again in a moment.",
    ],
  ])(
    "a draft that %s keeps its part, is marked, shows the failure, and is asked anew on tap",
    async (_name, pieces, error, line) => {
      const h = harness({ push: true });
      await h.session.start(OPTIONS);
      await h.emit("stt:{}:chunk", chunk("What is your biggest strength?"));
      await vi.advanceTimersByTimeAsync(1100);
      for (const piece of pieces) h.answers[0]?.onDelta(piece);
      h.answers[0]?.reject(error);
      await vi.advanceTimersByTimeAsync(0);
      expect([h.session.push.getState().draft, h.session.engine.store.getState().error]).toEqual([
        { text: pieces.join(""), streaming: false, failure: `Answer failed: ${line}` },
        line,
      ]);
      await h.emit("answer:now");
      expect(h.answers.map((a) => a.question)).toEqual([
        "What is your biggest strength?",
        "What is your biggest strength?",
      ]);
      expect(h.session.push.getState().draft).toBeNull();
      // The answer that replaces the failed draft takes its line away.
      h.answers[1]?.resolve({ text: "Shipping under pressure.", grounding: "grounded" });
      await vi.advanceTimersByTimeAsync(0);
      expect([h.cards()[0]?.text, h.session.engine.store.getState().error]).toEqual(["Shipping under pressure.", null]);
    },
  );

  it("the answer asked for in a failed draft's place leaves a failure shown since then", async () => {
    const h = harness({ push: true });
    await h.session.start(OPTIONS);
    await h.emit("stt:{}:chunk", chunk("What is your biggest strength?"));
    await vi.advanceTimersByTimeAsync(1100);
    h.answers[0]?.reject(new Error("OpenAI stream: 502 Bad Gateway"));
    await vi.advanceTimersByTimeAsync(0);
    h.session.engine.setError("Smart triage paused.");
    await h.emit("answer:now");
    h.answers[1]?.resolve({ text: "Shipping.", grounding: "grounded" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.session.engine.store.getState().error).toBe("Smart triage paused.");
  });

  it("a caption fragment makes answerNow ask anew for the joined text and drops that item's final line", async () => {
    const h = harness({ push: true, realtime: true });
    await h.session.start(OPTIONS);
    await h.emit("stt:{}:transcript", { text: "Why this company?", itemId: "i1", final: true });
    await h.emit("stt:{}:transcript", { text: "And why now", itemId: "i2", final: false });
    h.session.answerNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.answers.map((a) => a.question)).toEqual(["Why this company? And why now"]);
    await h.emit("stt:{}:transcript", { text: "And why now?", itemId: "i2", final: true });
    expect(h.session.engine.store.getState().segments.map((s) => s.text)).toEqual(["Why this company?"]);
  });

  it("turning push-to-answer on removes the hidden tentative card", async () => {
    const h = harness({ smart: true });
    await h.session.start(OPTIONS);
    await h.emit("stt:{}:chunk", chunk("Walk me through your last project."));
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.cards().length).toBe(1);
    h.session.setPushToAnswer(true);
    expect(h.cards().length).toBe(0);
  });
});

describe("answers across Stop and Start", () => {
  const never = () => new Promise<never>(() => undefined);
  it.each<[string, Partial<LiveSessionDeps>]>([
    [
      "still waiting for its evidence",
      { retrieveEvidenceSafe: vi.fn().mockReturnValueOnce(never()).mockResolvedValue([]) },
    ],
    ["inside a provider stream that has not ended", {}],
    [
      "still waiting for the screen",
      {
        answerSettings: () => ({
          watchScreen: true,
          dualModel: false,
          accountConnected: false,
          deepModel: "",
          deepReasoningEffort: "",
        }),
        answerFromScreen: vi.fn().mockReturnValueOnce(never()).mockResolvedValue(""),
      },
    ],
  ])("the next session's first question is answered while the last one's answer is %s", async (_name, over) => {
    const { deps, answers } = fakeLiveSessionDeps(over);
    const session = createLiveSession(deps);
    await session.start(OPTIONS);
    session.ask("What is a B-tree?");
    await vi.advanceTimersByTimeAsync(0);
    await session.stop();
    await session.start(OPTIONS);
    session.ask("What is a heap?");
    await vi.advanceTimersByTimeAsync(0);
    expect(answers.map((a) => a.question).filter((q) => q === "What is a heap?")).toEqual(["What is a heap?"]);
    expect(session.answers.store.getState().suggestions[0]).toMatchObject({
      question: "What is a heap?",
      streaming: true,
    });
  });

  it("a question typed after Stop keeps the conversation so far; the next Start forgets it", async () => {
    const { deps, answers } = fakeLiveSessionDeps();
    const session = createLiveSession(deps);
    await session.start(OPTIONS);
    session.ask("Why Rust?");
    await vi.advanceTimersByTimeAsync(0);
    answers[0]?.resolve({ text: "Memory safety without a GC.", grounding: "grounded" });
    await vi.advanceTimersByTimeAsync(0);
    await session.stop();
    session.ask("And its downsides?");
    await vi.advanceTimersByTimeAsync(0);
    expect(answers[1]?.options.priorTurns).toEqual([{ question: "Why Rust?", answer: "Memory safety without a GC." }]);
    answers[1]?.resolve({ text: "Compile times.", grounding: "grounded" });
    await vi.advanceTimersByTimeAsync(0);
    await session.start(OPTIONS);
    session.ask("Tell me about yourself.");
    await vi.advanceTimersByTimeAsync(0);
    expect(answers[2]?.options.priorTurns).toEqual([]);
  });
});
