import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { clearEmbedCache, clearProviderCache, HARD_RULES, type RetrievalHit } from "@/ai";
import { ANSWER_FILTERED } from "@/ai/errors";
import { repos } from "@/data/entity-repo";
import { useApiLogStore } from "@/stores/api-log-store";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { standInForFile } from "@/test/ai-stand-in";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { installProxyService } from "@/test/proxy-service";
import { generateLiveAnswer, prepareLiveAnswer, type LiveAnswerOptions } from "./live-answer";
import * as P from "./prompts";

const golden = import.meta.glob<string>("./golden/*.txt", { query: "?raw", import: "default", eager: true });

const server = standInForFile();
// Polls wait on what they watch; the guard is ten times what the step takes on a loaded machine.
const HANG_GUARD = { timeout: 10_000 };
let native: FakeNative;

beforeEach(() => {
  native = installFakeNative();
  native.secrets.set("ai.apiKey", "sk-live-test-0123456789abcdef");
  useSettingsStore.setState({ ...INITIAL_SETTINGS, hasApiKey: true, provider: "openai", modelChat: "gpt-4o" });
  clearProviderCache();
  clearEmbedCache();
  useApiLogStore.getState().clear();
});
afterEach(() => {
  removeBridge();
});

/** A text stored on the native side and in the window's settings store, as a load leaves it. */
function storeText(key: string, text: string): void {
  native.settings.set(key, text);
  useSettingsStore.getState().applyStored({ [key]: text });
}

const sse = (pieces: string[], finish = "stop") => ({
  sse: [
    ...pieces.map((p) => `data: ${JSON.stringify({ choices: [{ delta: { content: p } }] })}\n\n`),
    `data: ${JSON.stringify({ choices: [{ delta: {}, finish_reason: finish }] })}\n\n`,
    "data: [DONE]\n\n",
  ],
});

const addProfile = () =>
  repos.profiles.put({
    id: "p1",
    title: "Backend engineer",
    summary: "Builds data platforms.",
    highlights: ["Cut p99 by 40%", "Led 6 engineers"],
  });

const hit = (score: number, text = "Tuned G1 for the ingest service"): RetrievalHit => ({
  id: "e1",
  text,
  source: "cv",
  score,
});

interface Sent {
  system: string;
  user: string;
  body: Record<string, unknown>;
}

async function answer(options: LiveAnswerOptions, finish = "stop", question = "How do you tune GC?") {
  server.script(sse([" Hello", " there. "], finish));
  const pieces: string[] = [];
  const result = await generateLiveAnswer(question, (p) => pieces.push(p), options);
  const body = server.requests.find((r) => r.path === "/chat/completions")?.body as Record<string, unknown>;
  const messages = body.messages as { role: string; content: string }[];
  const sent: Sent = { system: messages[0]?.content ?? "", user: messages[1]?.content ?? "", body };
  return { result, pieces, sent };
}

describe("generateLiveAnswer", () => {
  it("sends the whole prompt of a grounded answer", async () => {
    await addProfile();
    storeText("ai.answer.length", "short");
    storeText("ai.answer.tone", "friendly");
    storeText("ai.language", "auto");
    const { result, pieces, sent } = await answer({
      preRetrieved: [hit(0.8), { id: "s1", text: "Outage — Fixed heap", source: "story", score: 0.5 }],
      forcedLanguage: "de",
      answerLang: "en",
      kind: "technical",
      priorTurns: [
        { question: "Tell me about you", answer: "I build platforms." },
        { question: "", answer: "" },
        { question: "And Kafka?", answer: "" },
      ],
      roleContext: "  Staff engineer at Initech  ",
      instruction: " Mention latency. ",
    });
    expect(`${sent.system}\n=== user ===\n${sent.user}\n`).toBe(golden["./golden/live-answer.txt"]);
    expect(sent.body).toMatchObject({ temperature: 0.4, max_tokens: 160, stream: true, model: "gpt-4o" });
    expect(pieces).toEqual([" Hello", " there. "]);
    expect(result).toEqual({ text: "Hello there.", grounding: "grounded" });
  });

  it("without a profile it retrieves nothing and answers generically", async () => {
    const { result, sent } = await answer({});
    expect(result).toMatchObject({ grounding: "no_profile", warning: P.WARNING_NO_PROFILE });
    expect(sent.user).toContain("CANDIDATE PROFILE SUMMARY:\n(none)\n\nRETRIEVED EVIDENCE:\n(none)");
    expect(sent.system).toContain(P.GROUNDING_NO_PROFILE);
    expect(server.requests.map((r) => r.path)).toEqual(["/chat/completions"]);
    expect(native.calls("entity_search_hybrid")).toHaveLength(0);
  });

  it("with a profile and no hits given it retrieves them itself", async () => {
    await addProfile();
    server.script({ json: { data: [{ embedding: [0.6, 0.8] }] } });
    native.on("entity_search_hybrid", (a) =>
      a.kind === "evidence"
        ? [{ id: "e9", kind: "evidence", data: { id: "e9", text: "Ran GC tuning" }, score: 0.9 }]
        : [],
    );
    const { result, sent } = await answer({});
    expect(native.calls("entity_search_hybrid").map((c) => [c.kind, c.k, c.parentId])).toEqual([
      ["evidence", 6, "p1"],
      ["story", 3, "p1"],
    ]);
    expect(sent.user).toContain("RETRIEVED EVIDENCE:\n- (cv) Ran GC tuning");
    expect(result.grounding).toBe("grounded");
  });

  it.each<[string, LiveAnswerOptions, number | null, "weak" | "grounded"]>([
    ["0.61 against the default 0.62 is weak", { preRetrieved: [hit(0.61)] }, null, "weak"],
    ["exactly 0.62 is grounded", { preRetrieved: [hit(0.62)] }, null, "grounded"],
    ["an empty list given is used as it is", { preRetrieved: [] }, null, "weak"],
    ["the option's threshold wins", { preRetrieved: [hit(0.8)], threshold: 0.9 }, 0.5, "weak"],
    ["the stored threshold applies without one", { preRetrieved: [hit(0.55)] }, 0.5, "grounded"],
    ["a stored threshold above 1 is clamped", { preRetrieved: [hit(1)] }, 3, "grounded"],
  ])("%s", async (_name, options, stored, grounding) => {
    await addProfile();
    if (stored !== null) useSettingsStore.setState({ retrievalThreshold: stored });
    const { result, sent } = await answer(options);
    expect(result.grounding).toBe(grounding);
    expect(result.warning).toBe(grounding === "weak" ? P.WARNING_WEAK : undefined);
    expect(sent.system).toContain(grounding === "weak" ? P.GROUNDING_WEAK : P.GROUNDING_GROUNDED);
    expect(native.calls("entity_search_hybrid")).toHaveLength(0);
  });

  it.each<[string, string | null, LiveAnswerOptions, string]>([
    ["a forced language", null, { forcedLanguage: "de" }, P.fillTemplate(P.LANGUAGE_FORCED, { lang: "de" })],
    ["only a detected language", null, { answerLang: "de" }, P.fillTemplate(P.LANGUAGE_DETECTED, { lang: "de" })],
    ["a stored language is forced", "fr", { answerLang: "de" }, P.fillTemplate(P.LANGUAGE_FORCED, { lang: "fr" })],
    [
      "the session's language wins over the stored one",
      "fr",
      { forcedLanguage: "de" },
      P.fillTemplate(P.LANGUAGE_FORCED, { lang: "de" }),
    ],
    ["auto and nothing else", "auto", {}, P.LANGUAGE_SAME],
  ])("language: %s", async (_name, stored, options, sentence) => {
    if (stored !== null) storeText("ai.language", stored);
    const { sent } = await answer(options);
    expect(sent.system).toContain(` ${P.TONE_PROFESSIONAL} ${sentence} Plain text only`);
  });

  it.each<[string, string | null, LiveAnswerOptions, string, number]>([
    ["short", "short", {}, P.LENGTH_SHORT, 160],
    ["bullet", "bullet", {}, P.LENGTH_BULLETS, 300],
    ["bullets", "bullets", {}, P.LENGTH_BULLETS, 300],
    ["an unknown length", "essay", {}, P.LENGTH_PARAGRAPH, 280],
    ["no stored length", null, {}, P.LENGTH_PARAGRAPH, 280],
    ["the deep answer", "short", { deep: true, model: "gpt-4.1" }, P.DEEP_ANSWER, 650],
  ])("length: %s", async (_name, stored, options, sentence, maxTokens) => {
    if (stored !== null) storeText("ai.answer.length", stored);
    const { sent } = await answer(options);
    expect(sent.system).toContain(`never say you are an AI and never break character. ${sentence} Tone:`);
    expect(sent.body.max_tokens).toBe(maxTokens);
    if (options.model !== undefined) expect(sent.body.model).toBe(options.model);
  });

  it("a custom base prompt replaces the rules, the anti-refusal paragraph and the grounding", async () => {
    await addProfile();
    storeText("ai.live.systemPrompt", "  You are Sam, a staff engineer.  ");
    const { sent } = await answer({ preRetrieved: [hit(0.9)], kind: "behavioral", instruction: "Be brief." });
    const live = P.fillTemplate(P.LIVE_MODE, {
      length: P.LENGTH_PARAGRAPH,
      tone: P.TONE_PROFESSIONAL,
      language: P.LANGUAGE_SAME,
    });
    expect(sent.system).toBe(
      `You are Sam, a staff engineer.\n\n${live} ${P.STRUCTURE_BEHAVIORAL}${P.fillTemplate(P.INSTRUCTION_SUFFIX, { instruction: "Be brief." })}`,
    );
    expect(sent.system).not.toContain(HARD_RULES);
  });

  it("the built-in prompt with no kind and no instruction ends after the grounding and a blank", async () => {
    await addProfile();
    const { sent } = await answer({ preRetrieved: [hit(0.9)], kind: "smalltalk" });
    expect(sent.system.startsWith(`${HARD_RULES}\n\nLIVE MODE:`)).toBe(true);
    expect(sent.system.endsWith(`${P.ANTI_REFUSAL} ${P.GROUNDING_GROUNDED} `)).toBe(true);
  });

  it.each<[string, number, string]>([
    ["task", 0, P.STRUCTURE_TASK],
    ["hypothetical", 0, P.STRUCTURE_TASK],
    ["system_design", 0, P.STRUCTURE_SYSTEM_DESIGN],
    ["multi_part", 0, P.STRUCTURE_MULTI_PART],
    ["ask_candidate_to_ask", 0, P.STRUCTURE_ASK_CANDIDATE_TO_ASK],
  ])("kind %s selects its structure sentence", async (kind, _n, sentence) => {
    const { sent } = await answer({ kind });
    expect(sent.system.endsWith(` ${sentence}`)).toBe(true);
  });

  it("cuts earlier answers to 240 characters and the last to 600", async () => {
    const long = (c: string) => c.repeat(1000);
    const { sent } = await answer({
      priorTurns: [
        { question: "Q1", answer: long("a") },
        { question: "Q2", answer: long("b") },
        { question: "Q3", answer: long("c") },
      ],
    });
    expect(sent.user).toContain(
      `\n\n${P.CONVERSATION_HEADER}\nQ: Q1\nA: ${"a".repeat(240)}…\n\nQ: Q2\nA: ${"b".repeat(240)}…\n\nQ: Q3\nA: ${"c".repeat(600)}…\n\nCANDIDATE PROFILE SUMMARY:`,
    );
  });

  it.each<[string, number, string]>([
    ["a truncated grounded answer has only the cut-short warning", 0.9, P.WARNING_CUT_SHORT],
    ["a truncated weak answer has both", 0.1, `${P.WARNING_WEAK} ${P.WARNING_CUT_SHORT}`],
  ])("%s", async (_name, score, warning) => {
    await addProfile();
    const { result } = await answer({ preRetrieved: [hit(score)] }, "length");
    expect(result.warning).toBe(warning);
  });

  it.each<[string, number, string | undefined]>([
    ["a grounded answer", 0.9, undefined],
    ["a weak answer (beside its evidence's warning)", 0.1, P.WARNING_WEAK],
  ])("%s: the content filter's ending is said on its own, not as its length limit", async (_n, score, warning) => {
    await addProfile();
    const { result } = await answer({ preRetrieved: [hit(score)] }, "content_filter");
    expect([result.warning, result.stopped, result.ending]).toEqual([warning, ANSWER_FILTERED, ANSWER_FILTERED]);
  });

  it("evidence texts are cut to 320 characters", async () => {
    await addProfile();
    const { sent } = await answer({ preRetrieved: [hit(0.9, "z".repeat(400))] });
    expect(sent.user.endsWith(`RETRIEVED EVIDENCE:\n- (cv) ${"z".repeat(320)}`)).toBe(true);
  });

  it("a provider error propagates", async () => {
    removeBridge();
    await expect(generateLiveAnswer("q", () => undefined)).rejects.toMatchObject({ code: "NO_PROVIDER" });
  });
});

describe("reads started ahead", () => {
  it("serve the next answer for the same profile once, and a setting changed since still applies", async () => {
    await addProfile();
    const maxTokens = async () => {
      server.requests.length = 0;
      return (await answer({ profileId: "p1", preRetrieved: [] })).sent.body.max_tokens;
    };
    await useSettingsStore.getState().setSettings({ answerLength: "short" });
    prepareLiveAnswer("p1");
    await expect.poll(() => native.calls("secret_get").length, HANG_GUARD).toBeGreaterThan(0);
    // The commands but the settings writes and their change events.
    const reads = () =>
      native.bridge.calls.filter((c) => c.command !== "settings_set" && !c.command.startsWith("plugin:event")).length;
    const commands = reads();
    // A second prepare while the first reads wait unused starts none of its own.
    prepareLiveAnswer("p1");
    expect(reads()).toBe(commands);
    await useSettingsStore.getState().setSettings({ answerLength: "bullet" });
    expect(await maxTokens()).toBe(300);
    // Nothing was read again: the answer went straight to the provider.
    expect(reads()).toBe(commands);
    await useSettingsStore.getState().setSettings({ answerLength: "short" });
    prepareLiveAnswer("p2");
    expect(await maxTokens()).toBe(160);
    expect(native.calls("settings_get")).toHaveLength(0);
  });
});

describe("abort", () => {
  it("delivers nothing after the abort although the provider keeps streaming", async () => {
    const service = installProxyService(native);
    const controller = new AbortController();
    let resume: () => void = () => undefined;
    const held = new Promise<void>((resolve) => {
      resume = resolve;
    });
    service.stream(async (_body, emit) => {
      emit("First ");
      await held;
      emit("second ");
      emit("third");
      return { ok: true, text: "First second third" };
    });
    const pieces: string[] = [];
    const call = generateLiveAnswer("q", (p) => pieces.push(p), { signal: controller.signal });
    await expect.poll(() => pieces, HANG_GUARD).toEqual(["First "]);
    controller.abort();
    resume();
    await expect(call).rejects.toMatchObject({ name: "AbortError" });
    expect(pieces).toEqual(["First "]);
    expect(service.cancelled).toHaveLength(1);
  });
});
