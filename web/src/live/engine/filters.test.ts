import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BACKCHANNEL_PHRASES,
  MEETING_BOT_PHRASES,
  QUESTION_WORDS,
  REWRITE_STOP_WORDS,
  contentWords,
  friendlyAnswerError,
  isBackchannelOrNoise,
  isEchoedTermName,
  isKnownHallucination,
  isPromptEchoHallucination,
  isQuestionEcho,
  parseEchoNames,
  rewriteAnchoredInContext,
  rewriteCoversTurn,
  stemMatches,
  wordJaccard,
  wordTokens,
} from "./filters";
import { desktopLiveDeps } from "./real-deps";
import { createTurnSegmenter } from "./segmenter";
import { PROVIDER_UNREACHABLE } from "@/ai/errors";

describe("word lists", () => {
  it("hold the counted entries", () => {
    expect([
      BACKCHANNEL_PHRASES.length,
      MEETING_BOT_PHRASES.length,
      QUESTION_WORDS.length,
      new Set(REWRITE_STOP_WORDS).size,
    ]).toEqual([36, 10, 45, 121]);
  });
});

describe("turn segmenter", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });
  const make = (extra: object = {}) => {
    const turns: string[] = [];
    const seg = createTurnSegmenter({ onTurn: (t) => turns.push(t), ...extra });
    return { seg, turns };
  };

  it("closes a turn at the sixth complete fragment without waiting", () => {
    const { seg, turns } = make();
    for (let i = 1; i <= 5; i++) seg.push(`part ${String(i)}`);
    expect(turns).toEqual([]);
    seg.push("part 6");
    expect(turns).toEqual(["part 1 part 2 part 3 part 4 part 5 part 6"]);
  });

  it("closes at once when a complete fragment comes 12 s after the first", () => {
    const { seg, turns } = make();
    seg.push("first", { complete: false });
    vi.advanceTimersByTime(11_999);
    seg.push("second");
    vi.advanceTimersByTime(0);
    expect(turns).toEqual([]);
    seg.reset();
    seg.push("a", { complete: false });
    vi.advanceTimersByTime(12_000);
    seg.push("b");
    expect(turns).toEqual(["a b"]);
  });

  // A laptop waking or an NTP step moves the wall clock, not the time the speaker paused.
  describe.each([
    ["its own clock", () => undefined],
    ["the desktop session's clock", () => desktopLiveDeps().now],
  ])("a wall-clock step by %s", (_clock, clock) => {
    const HOUR = 3_600_000;
    const stepWallClock = (ms: number) => {
      const wall = Date.now();
      vi.spyOn(Date, "now").mockImplementation(() => wall + ms);
    };
    afterEach(() => {
      vi.restoreAllMocks();
    });

    it("forward does not close a turn before its quiet time", () => {
      const { seg, turns } = make({ now: clock() });
      seg.push("first", { complete: false });
      stepWallClock(HOUR);
      seg.push("second");
      expect(turns).toEqual([]);
      vi.advanceTimersByTime(1000);
      expect(turns).toEqual(["first second"]);
    });

    it("backward does not keep a 12 s old turn open", () => {
      const { seg, turns } = make({ now: clock() });
      seg.push("a", { complete: false });
      stepWallClock(-HOUR);
      vi.advanceTimersByTime(12_000);
      seg.push("b");
      expect(turns).toEqual(["a b"]);
    });
  });

  it.each([
    ["chunked", 1000],
    ["realtime", 350],
  ] as const)("a complete fragment after an incomplete one shortens the wait (%s)", (path, ms) => {
    const { seg, turns } = make();
    seg.setPath(path);
    seg.push("  so tell me ", { complete: false });
    vi.advanceTimersByTime(5000);
    seg.push("about   Kafka");
    vi.advanceTimersByTime(ms - 1);
    expect(turns).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(turns).toEqual(["so tell me about Kafka"]);
  });

  it("tells each quiet time that starts, with the turn it would close and its length", () => {
    const quiet: [string, number][] = [];
    const { seg, turns } = make({ onQuietTime: (text: string, ms: number) => quiet.push([text, ms]) });
    seg.setPath("realtime");
    seg.push("so tell me", { complete: false });
    seg.push(" about  Kafka ");
    vi.advanceTimersByTime(200);
    seg.push("and Flink?");
    vi.advanceTimersByTime(350);
    expect(quiet).toEqual([
      ["so tell me about Kafka", 350],
      ["so tell me about Kafka and Flink?", 350],
    ]);
    expect(turns).toEqual(["so tell me about Kafka and Flink?"]);
  });

  it("waits 15 s after an incomplete fragment, and 0 given as an option is used", () => {
    const { seg, turns } = make();
    seg.push("cut", { complete: false });
    vi.advanceTimersByTime(14_999);
    expect(turns).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(turns).toEqual(["cut"]);
    const zero = make({ chunkedDebounceMs: 0, maxFragments: null });
    zero.seg.push("now");
    vi.advanceTimersByTime(0);
    expect(zero.turns).toEqual(["now"]);
  });

  it("setPath closes an open turn only on a change; reset and dispose never emit", () => {
    const { seg, turns } = make();
    seg.push("waiting", { complete: false });
    seg.setPath("chunked");
    expect(turns).toEqual([]);
    seg.setPath("realtime");
    expect(turns).toEqual(["waiting"]);
    seg.push("dropped");
    seg.reset();
    seg.push("gone");
    seg.dispose();
    seg.push("   ");
    vi.advanceTimersByTime(20_000);
    expect(turns).toEqual(["waiting"]);
  });
});

describe("tokens and echo names", () => {
  it.each([
    ["Hello, World!", ["hello", "world"]],
    ["Привет, мир 42", ["привет", "мир", "42"]],
    ["  ", []],
    ["C++ / C#", ["c", "c"]],
  ])("wordTokens(%j)", (text, words) => {
    expect(wordTokens(text)).toEqual(words);
  });

  it.each([
    ["Terminology: Kafka, Spring Boot", ["kafka", "spring boot"]],
    ["Domain terminologies :  gRPC; Node.js", ["grpc", "node js"]],
    ["Kafka,, ;Redis", ["kafka", "redis"]],
    ["line one\nterminology: x", ["line one terminology x"]],
  ])("parseEchoNames(%j)", (text, names) => {
    expect(parseEchoNames(text)).toEqual(names);
  });

  const names = "Terminology: Kafka, Spring Boot, a b c d e";
  it.each([
    ["Spring Boot.", names, true],
    ["Spring Boot?", names, false],
    ["Spring Boot¿", names, false],
    ["What is Spring Boot", names, false],
    ["Redis", names, false],
    ["a b c d e", names, false],
    ["Kafka", "", false],
  ])("isEchoedTermName(%j)", (text, echo, expected) => {
    expect(isEchoedTermName(text, echo)).toBe(expected);
  });
});

describe("prompt echo", () => {
  const prompt = "technical interview about distributed systems kafka queues spring boot microservices";
  it.each([
    ["MsWordDoc", null, null, true],
    ["Word.Document.8", null, null, true],
    ["Subtitles by the community", null, null, true],
    ["amara.org", null, null, true],
    ["see www.zeoranger.co.uk", null, null, true],
    ["submsworddoc", null, null, false],
    ["émsworddoc", null, null, false],
    ["Technical interview. Terminology", null, null, false],
    ["Technical interview. Terminology", prompt, null, true],
    ["Technical interview, terminologies", null, "Kafka", true],
    ["Spring Boot.", null, "Terminology: Kafka, Spring Boot", true],
    ["technical interview about distributed systems kafka queues", prompt, null, false],
    ["technical interview about distributed systems kafka queues spring boot zebra", prompt, null, true],
    ["technical interview about distributed systems kafka zebra spring lion", prompt, null, false],
    ["Tell me about your last project and the team", prompt, null, false],
  ])("isPromptEchoHallucination(%j)", (line, p, echo, expected) => {
    expect(isPromptEchoHallucination(line, p, echo)).toBe(expected);
  });

  it("knows the hallucination patterns only", () => {
    expect(isKnownHallucination("Microsoft Office Word Document")).toBe(true);
    expect(isKnownHallucination("a word document")).toBe(false);
  });
});

describe("noise", () => {
  it.each([
    ["Okay.", true],
    ["Thank you!", true],
    ["Why?", false],
    ["right?", false],
    ["Right.", true],
    ["Hmm", true],
    ["The recording has started now", true],
    ["Makes sense…", true],
    ["   ", true],
    ["Почему?", false],
    ["Tell me about Kafka", false],
    ["of course, yes", false],
  ])("isBackchannelOrNoise(%j)", (text, expected) => {
    expect(isBackchannelOrNoise(text)).toBe(expected);
  });
});

describe("similarity and rewrites", () => {
  it.each([
    ["Hello, world", "hello world!", 1],
    ["Привет мир", "Привет мир", 0],
    ["", "anything", 0],
    ["snake_case name", "snake_case", 0.5],
    ["a b c", "b c d", 0.5],
  ])("wordJaccard(%j, %j)", (a, b, score) => {
    expect(wordJaccard(a, b)).toBe(score);
  });

  it("content words drop stop words and single letters, keeping repeats", () => {
    expect(contentWords("Tell me about the Kafka x Kafka queues")).toEqual(["kafka", "kafka", "queues"]);
  });

  it.each([
    ["services", ["service"], true],
    ["queues", ["queue"], true],
    ["deploying", ["deployment"], false],
    ["java", ["javascript"], false],
    ["java", ["java"], true],
  ])("stemMatches(%j, %j)", (word, set, expected) => {
    expect(stemMatches(word, new Set(set))).toBe(expected);
  });

  it.each([
    ["tell me more", "anything", true],
    ["kafka queues", "please", false],
    ["kafka queues partitions", "How do Kafka queue partitions work", true],
    ["kafka queues partitions retention", "How does Kafka retain data", false],
  ])("rewriteCoversTurn(%j, %j)", (turn, rewrite, expected) => {
    expect(rewriteCoversTurn(turn, rewrite)).toBe(expected);
  });

  it.each([
    ["Explain Kafka partitions", "We discussed Kafka partitions earlier", "go deeper", true],
    ["Explain Kafka partitions", "", "go deeper", false],
    ["Explain", "Kafka partitions", "go deeper", false],
    ["Explain Kafka retention", "Kafka partitions", "go deeper", false],
    ["Explain Kafka partitions", "Kafka partitions", "what about partitions", true],
    ["Explain Kafka partitions", "Kafka partitions", "what about redis", false],
  ])("rewriteAnchoredInContext(%j, %j, %j)", (rewrite, context, turn, expected) => {
    expect(rewriteAnchoredInContext(rewrite, context, turn)).toBe(expected);
  });
});

describe("question echo", () => {
  const q = "What is a Kafka partition?";
  it.each([
    ["", q, true],
    ["answer", "", false],
    ["what is a KAFKA partition", q, true],
    [`${q} ${"x".repeat(58)}`, q, true],
    [`${q} ${"x".repeat(59)}`, q, false],
    ["partition", q, false],
    ["is a kafka partition", q, true],
    ["Что такое раздел?", "что такое раздел", true],
  ])("isQuestionEcho(%j)", (answer, question, expected) => {
    expect(isQuestionEcho(answer, question)).toBe(expected);
  });
});

describe("friendlyAnswerError", () => {
  const busy = "The AI server is busy — please try again in a moment.";
  it.each([
    [undefined, "Something went wrong — please try again."],
    ["", "Something went wrong — please try again."],
    ["<!DOCTYPE html><p>x", "The AI server is busy — please try again."],
    ["error </div> here", "The AI server is busy — please try again."],
    ["a < b > c", "a < b > c"],
    ["Request failed: 502 Bad Gateway", busy],
    ["Gateway Time-out", busy],
    ["Service temporarily unavailable", busy],
    ["stream was cut off", busy],
    ["code 5030", "code 5030"],
    ["x503", "x503"],
    ["Invalid API key", "Invalid API key"],
    ["Load failed", PROVIDER_UNREACHABLE],
    ["OpenAI stream: Load failed", PROVIDER_UNREACHABLE],
    ["Failed to fetch", PROVIDER_UNREACHABLE],
    ["NetworkError when attempting to fetch resource.", PROVIDER_UNREACHABLE],
    [`OpenAI: ${PROVIDER_UNREACHABLE}`, PROVIDER_UNREACHABLE],
    ["Upload failed", "Upload failed"],
    ["Load failed twice", "Load failed twice"],
  ])("friendlyAnswerError(%j)", (text, expected) => {
    expect(friendlyAnswerError(text)).toBe(expected);
  });

  it("cuts a long text to 157 characters and an ellipsis", () => {
    const out = friendlyAnswerError("e".repeat(200));
    expect([out.length, out.endsWith("…"), out.slice(0, 157)]).toEqual([158, true, "e".repeat(157)]);
  });
});
