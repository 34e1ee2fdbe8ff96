// The spoken first-person live answer: its prompt assembled from the grounding mode, the
// length, tone, language and structure sentences, the interview so far and the role, then
// streamed from the active provider. Pieces stop reaching the caller the moment its signal
// aborts, even when the provider keeps sending.

import { getProvider, HARD_RULES, type AiProvider, type RetrievalHit } from "@/ai";
import { abortError, ANSWER_FILTERED, ANSWER_REFUSED } from "@/ai/errors";
import type { ChatResult } from "@/ai/types";
import { groundingThreshold } from "@/ai/tasks";
import { getActiveProfile, repos } from "@/data/entity-repo";
import type { Profile } from "@/data/schemas";
import { ReadAhead } from "@/lib/read-ahead";
import { useSettingsStore } from "@/stores/settings-store";
import * as P from "./prompts";
import { retrieveEvidence } from "./retrieval";
import type { TriageKind } from "./triage-schema";

export type Grounding = "no_profile" | "weak" | "grounded";

export interface PriorTurn {
  question: string;
  answer: string;
}

export interface LiveAnswerOptions {
  profileId?: string;
  threshold?: number;
  preRetrieved?: RetrievalHit[];
  forcedLanguage?: string;
  answerLang?: string;
  kind?: TriageKind | (string & {});
  priorTurns?: PriorTurn[];
  roleContext?: string;
  instruction?: string;
  model?: string;
  deep?: boolean;
  reasoningEffort?: string;
  signal?: AbortSignal;
}

export interface LiveAnswerResult {
  text: string;
  grounding: Grounding;
  warning?: string;
  /** How the provider ended an answer that is not whole (its length limit, its filter, a refusal). */
  ending?: string;
  /**
   * The provider's content filter or the model's refusal stopped the answer: a line of its own,
   * not in `warning`, where it would be read past beside the evidence's warning.
   */
  stopped?: string;
}

/** Everything one streamed answer is built from. */
export interface LiveAnswerInput {
  question: string;
  hits: RetrievalHit[];
  profileSummary: string;
  hasProfile: boolean;
  threshold?: number;
  length?: string;
  tone?: string;
  answerLanguage?: string;
  strictLanguage: boolean;
  kind?: string;
  priorTurns?: PriorTurn[];
  roleContext?: string;
  instruction?: string;
  customPrompt?: string;
  model?: string;
  deep?: boolean;
  reasoningEffort?: string;
}

function answerLengthSpec(length: string | undefined): { sentence: string; maxTokens: number } {
  if (length === "short") return { sentence: P.LENGTH_SHORT, maxTokens: 160 };
  if (length === "bullet" || length === "bullets") return { sentence: P.LENGTH_BULLETS, maxTokens: 300 };
  return { sentence: P.LENGTH_PARAGRAPH, maxTokens: 280 };
}

function answerToneLine(tone: string | undefined): string {
  if (tone === "assertive") return P.TONE_ASSERTIVE;
  if (tone === "friendly") return P.TONE_FRIENDLY;
  return P.TONE_PROFESSIONAL;
}

const STRUCTURES: Partial<Record<string, string>> = {
  behavioral: P.STRUCTURE_BEHAVIORAL,
  system_design: P.STRUCTURE_SYSTEM_DESIGN,
  technical: P.STRUCTURE_TECHNICAL,
  task: P.STRUCTURE_TASK,
  hypothetical: P.STRUCTURE_TASK,
  multi_part: P.STRUCTURE_MULTI_PART,
  ask_candidate_to_ask: P.STRUCTURE_ASK_CANDIDATE_TO_ASK,
};

function structureForKind(kind: string | undefined): string {
  return (kind !== undefined ? STRUCTURES[kind] : undefined) ?? "";
}

const GROUNDING_SENTENCES: Record<Grounding, string> = {
  no_profile: P.GROUNDING_NO_PROFILE,
  weak: P.GROUNDING_WEAK,
  grounded: P.GROUNDING_GROUNDED,
};

const cut = (text: string, limit: number) => (text.length > limit ? `${text.slice(0, limit)}…` : text);

function conversationBlock(turns: PriorTurn[]): string {
  const kept = turns.filter((t) => t.question !== "" || t.answer !== "");
  if (kept.length === 0) return "";
  const lines = kept.map((turn, i) => {
    const answer = turn.answer === "" ? "(n/a)" : cut(turn.answer, i === kept.length - 1 ? 600 : 240);
    return `Q: ${turn.question}\nA: ${answer}`;
  });
  return `\n\n${P.CONVERSATION_HEADER}\n${lines.join("\n\n")}`;
}

function languageSentence(language: string | undefined, strict: boolean): string {
  if (language === undefined || language === "") return P.LANGUAGE_SAME;
  return P.fillTemplate(strict ? P.LANGUAGE_FORCED : P.LANGUAGE_DETECTED, { lang: language });
}

/** The grounding mode, the messages and the output limit of one live answer. */
function liveAnswerPrompt(input: LiveAnswerInput) {
  const threshold = groundingThreshold(input.threshold);
  const best = Math.max(0, ...input.hits.map((h) => h.score));
  const grounding: Grounding = !input.hasProfile
    ? "no_profile"
    : input.hits.length === 0 || best < threshold
      ? "weak"
      : "grounded";
  const evidenceLines =
    input.hits.length === 0 ? "(none)" : input.hits.map((h) => `- (${h.source}) ${h.text.slice(0, 320)}`).join("\n");
  const { sentence, maxTokens } =
    input.deep === true ? { sentence: P.DEEP_ANSWER, maxTokens: 650 } : answerLengthSpec(input.length);
  const instruction = input.instruction?.trim() ?? "";
  const suffix = instruction === "" ? "" : P.fillTemplate(P.INSTRUCTION_SUFFIX, { instruction });
  const liveMode = P.fillTemplate(P.LIVE_MODE, {
    length: sentence,
    tone: answerToneLine(input.tone),
    language: languageSentence(input.answerLanguage, input.strictLanguage),
  });
  const structure = structureForKind(input.kind);
  const custom = input.customPrompt?.trim() ?? "";
  // A custom base prompt replaces the rules, the anti-refusal paragraph and the grounding.
  const system =
    custom !== ""
      ? `${custom}\n\n${liveMode} ${structure}${suffix}`
      : `${HARD_RULES}\n\n${liveMode} ${P.ANTI_REFUSAL} ${GROUNDING_SENTENCES[grounding]} ${structure}${suffix}`;
  const role = input.roleContext?.trim() ?? "";
  const user = P.fillTemplate(P.LIVE_ANSWER_USER, {
    question: input.question,
    conversation: conversationBlock(input.priorTurns ?? []),
    role: role === "" ? "" : `\n\n${P.ROLE_HEADER}\n${role}`,
    profileSummary: input.profileSummary === "" ? "(none)" : input.profileSummary,
    evidenceLines,
  });
  return { grounding, system, user, maxTokens };
}

const GROUNDING_WARNINGS: Partial<Record<Grounding, string>> = {
  no_profile: P.WARNING_NO_PROFILE,
  weak: P.WARNING_WEAK,
};

/** What the candidate reads about an answer the provider ended before it was whole. */
function endingWarning(result: ChatResult): string | undefined {
  if (result.stop === "content_filter") return ANSWER_FILTERED;
  if (result.stop === "refusal") return ANSWER_REFUSED;
  return result.truncated === true ? P.WARNING_CUT_SHORT : undefined;
}

/** Streams one answer; provider errors and the abort error propagate. */
async function streamLiveAnswer(
  input: LiveAnswerInput,
  onDelta: (piece: string) => void,
  signal?: AbortSignal,
  chosen?: AiProvider,
): Promise<LiveAnswerResult> {
  const provider = chosen ?? (await getProvider());
  const { grounding, system, user, maxTokens } = liveAnswerPrompt(input);
  const forward = (piece: string) => {
    if (signal?.aborted !== true) onDelta(piece);
  };
  const result = await provider.chatStream(
    {
      messages: [
        { role: "system", content: system },
        { role: "user", content: user },
      ],
      temperature: 0.4,
      maxTokens,
      model: input.model === "" ? undefined : input.model,
      reasoningEffort: input.reasoningEffort === "" ? undefined : input.reasoningEffort,
      mode: input.deep === true ? "deep" : "normal",
      usageKind: "answer",
      signal,
    },
    forward,
  );
  // A provider that ignored the signal still finished: the caller no longer wants it.
  if (signal?.aborted === true) throw abortError();
  const ending = endingWarning(result);
  const stopped = result.stop === "content_filter" || result.stop === "refusal" ? ending : undefined;
  const warnings = [GROUNDING_WARNINGS[grounding], stopped === undefined ? ending : undefined].filter(
    (w): w is string => w !== undefined,
  );
  return {
    text: result.text.trim(),
    grounding,
    ...(warnings.length > 0 ? { warning: warnings.join(" ") } : {}),
    ...(ending !== undefined ? { ending } : {}),
    ...(stopped !== undefined ? { stopped } : {}),
  };
}

async function answerProfile(profileId: string | undefined): Promise<Profile | null> {
  if (profileId !== undefined && profileId !== "") {
    const found = await repos.profiles.get(profileId).catch(() => null);
    if (found !== null) return found;
  }
  return getActiveProfile();
}

function summaryOf(profile: Profile | null): string {
  if (profile === null) return "";
  return [profile.title, profile.summary, profile.highlights.join("; ")].filter((p) => p !== "").join("\n");
}

/** What an answer reads besides its evidence and settings; each is a command round trip. */
interface AnswerReads {
  profile: Promise<Profile | null>;
  provider: Promise<AiProvider>;
}

// The reads start together; awaited in this order, the first failure is still the profile's.
function startReads(profileId: string | undefined): AnswerReads {
  const reads: AnswerReads = {
    profile: answerProfile(profileId),
    provider: getProvider(),
  };
  // A read left unawaited (an earlier one failed, or the warmed reads went unused) is no
  // unhandled rejection; an awaited one still throws.
  for (const read of Object.values(reads) as Promise<unknown>[]) read.catch(() => undefined);
  return reads;
}

const ahead = new ReadAhead<AnswerReads>();

/**
 * Starts the reads of the next answer for `profileId` while its evidence is still being
 * fetched, unless reads started a moment ago wait unused; the next `generateLiveAnswer` for
 * that profile within a few seconds uses them once.
 */
export function prepareLiveAnswer(profileId?: string): void {
  if (ahead.fresh(profileId) !== null) return;
  ahead.hold(startReads(profileId), profileId);
}

function takeReads(profileId: string | undefined): AnswerReads {
  return ahead.take(profileId) ?? startReads(profileId);
}

/** The live answer for `question` with the candidate's profile, settings and interview. */
export async function generateLiveAnswer(
  question: string,
  onDelta: (piece: string) => void,
  options: LiveAnswerOptions = {},
): Promise<LiveAnswerResult> {
  const reads = takeReads(options.profileId);
  const profile = await reads.profile;
  const threshold =
    typeof options.threshold === "number" && Number.isFinite(options.threshold)
      ? options.threshold
      : useSettingsStore.getState().retrievalThreshold;
  const hits = profile === null ? [] : (options.preRetrieved ?? (await retrieveEvidence(question, 6, profile.id)));
  const provider = await reads.provider;
  // Read now, after the waits: a setting changed meanwhile applies to this answer.
  const {
    answerLength: length,
    answerTone: tone,
    language: stored,
    liveSystemPrompt: customPrompt,
  } = useSettingsStore.getState();
  const forced =
    options.forcedLanguage !== undefined && options.forcedLanguage !== "" ? options.forcedLanguage : stored;
  const answerLanguage = forced ?? options.answerLang;
  return streamLiveAnswer(
    {
      question,
      hits,
      profileSummary: summaryOf(profile),
      hasProfile: profile !== null,
      threshold,
      length,
      tone,
      answerLanguage,
      strictLanguage: forced !== undefined,
      kind: options.kind,
      priorTurns: options.priorTurns,
      roleContext: options.roleContext,
      instruction: options.instruction,
      customPrompt,
      model: options.model,
      deep: options.deep,
      reasoningEffort: options.reasoningEffort,
    },
    onDelta,
    options.signal,
    provider,
  );
}
