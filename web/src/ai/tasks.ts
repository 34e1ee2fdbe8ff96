// The structured AI tasks of the preparation pages as one table: each entry's output schema,
// instruction and user-message layout; `runStructuredTask` runs any of them through the one
// engine. The answer engine adds its grounding rules around the same engine.

import type { AnswerStyleId } from "@/config/constants";
import type { Jd, Profile } from "@/data/schemas";
import { clamp } from "@/lib/utils";
import type { z } from "@/lib/zod";
import { SETTINGS } from "@/settings/settings-keys";
import * as P from "./prompts";
import {
  AnswerScoreSchema,
  CompanyResearchSchema,
  CvExtractionSchema,
  EvidenceAnswerSchema,
  FlashcardDeckSchema,
  JdExtractionSchema,
  JdMatchSchema,
  SessionReportSchema,
  StoryDraftSchema,
  WeaknessShieldSchema,
  type EvidenceAnswer,
} from "./schemas";
import { callStructuredJson, type StructuredCallOptions } from "./structured";
import type { RetrievalHit } from "./types";

export interface StructuredTask<I, S extends z.ZodType> {
  schema: S;
  instruction: (input: I) => string;
  user: (input: I) => string;
}

const task =
  <I>() =>
  <S extends z.ZodType>(definition: StructuredTask<I, S>): StructuredTask<I, S> =>
    definition;

/** Records and lists go to the model as compact JSON; a missing record as null. */
const json = (value: unknown): string => JSON.stringify(value ?? null);

const STRUCTURED_TASKS = {
  extractCvProfile: task<{ cvText: string }>()({
    schema: CvExtractionSchema,
    instruction: () => P.CV_EXTRACTION_INSTRUCTION,
    user: ({ cvText }) => `CV TEXT:\n${cvText}`,
  }),
  extractJd: task<{ jdText: string }>()({
    schema: JdExtractionSchema,
    instruction: () => P.JD_EXTRACTION_INSTRUCTION,
    user: ({ jdText }) => `JOB DESCRIPTION:\n${jdText}`,
  }),
  matchCvToJd: task<{ profile: Profile; jd: Jd }>()({
    schema: JdMatchSchema,
    instruction: () => P.CV_JD_MATCH_INSTRUCTION,
    user: ({ profile, jd }) =>
      `CANDIDATE PROFILE:\n${json(profile)}\n\nJOB DESCRIPTION (structured + raw):\n${json(jd)}`,
  }),
  draftStarStory: task<{ seed: string; category: string; relatedSkills: string[] }>()({
    schema: StoryDraftSchema,
    instruction: ({ category }) => P.fillTemplate(P.STAR_STORY_INSTRUCTION, { category }),
    user: ({ seed, relatedSkills }) => `EVIDENCE / SEED:\n${seed}\n\nRELATED JD SKILLS:\n${json(relatedSkills)}`,
  }),
  generateWeaknessShield: task<{ area: string; strengths: string }>()({
    schema: WeaknessShieldSchema,
    instruction: () => P.WEAKNESS_SHIELD_INSTRUCTION,
    user: ({ area, strengths }) => `WEAK AREA:\n${area}\n\nPROFILE STRENGTHS:\n${strengths}`,
  }),
  generateFlashcards: task<{ topics: string[]; profile: Profile | null; jd: Jd | null }>()({
    schema: FlashcardDeckSchema,
    instruction: () => P.FLASHCARDS_INSTRUCTION,
    user: ({ topics, profile, jd }) => `TOPICS:\n${json(topics)}\n\nPROFILE:\n${json(profile)}\n\nJD:\n${json(jd)}`,
  }),
  scoreAnswer: task<{ question: string; answer: string; evidence: string }>()({
    schema: AnswerScoreSchema,
    instruction: () => P.ANSWER_SCORE_INSTRUCTION,
    user: ({ question, answer, evidence }) => `QUESTION:\n${question}\n\nANSWER:\n${answer}\n\nEVIDENCE:\n${evidence}`,
  }),
  researchCompany: task<{ name: string; notes: string }>()({
    schema: CompanyResearchSchema,
    instruction: () => P.COMPANY_RESEARCH_INSTRUCTION,
    // No web search is made, so the web-results section is always empty.
    user: ({ name, notes }) => P.fillTemplate(P.COMPANY_RESEARCH_USER, { name, notes }),
  }),
  generateSessionReport: task<{ sessionText: string; profileSummary: string }>()({
    schema: SessionReportSchema,
    instruction: () => P.SESSION_REPORT_INSTRUCTION,
    user: ({ sessionText, profileSummary }) =>
      `SESSION (questions/answers or transcript):\n${sessionText}\n\nPROFILE SUMMARY:\n${profileSummary}`,
  }),
};

function runStructuredTask<I, S extends z.ZodType>(
  definition: StructuredTask<I, S>,
  input: I,
  options?: StructuredCallOptions,
): Promise<z.output<S>> {
  return callStructuredJson(definition.schema, definition.instruction(input), definition.user(input), options);
}

const T = STRUCTURED_TASKS;

export const extractCvProfile = (cvText: string, options?: StructuredCallOptions) =>
  runStructuredTask(T.extractCvProfile, { cvText }, options);
export const extractJd = (jdText: string) => runStructuredTask(T.extractJd, { jdText });
export const matchCvToJd = (profile: Profile, jd: Jd) => runStructuredTask(T.matchCvToJd, { profile, jd });
export const draftStarStory = (seed: string, category: string, relatedSkills: string[]) =>
  runStructuredTask(T.draftStarStory, { seed, category, relatedSkills });
export const generateWeaknessShield = (area: string, strengths: string) =>
  runStructuredTask(T.generateWeaknessShield, { area, strengths });
export const generateFlashcards = (topics: string[], profile: Profile | null, jd: Jd | null) =>
  runStructuredTask(T.generateFlashcards, { topics, profile, jd });
export const scoreAnswer = (question: string, answer: string, evidence: string) =>
  runStructuredTask(T.scoreAnswer, { question, answer, evidence });
export const researchCompany = (name: string, notes: string) => runStructuredTask(T.researchCompany, { name, notes });
export const generateSessionReport = (sessionText: string, profileSummary: string) =>
  runStructuredTask(T.generateSessionReport, { sessionText, profileSummary });

/** A finite threshold clamped to 0..1, else the default of `retrieval.threshold`. */
export function groundingThreshold(value: number | undefined): number {
  return typeof value === "number" && Number.isFinite(value) ? clamp(value, 0, 1) : SETTINGS.retrievalThreshold.default;
}

export interface EvidenceAnswerInput {
  question: string;
  style: AnswerStyleId;
  retrieved: RetrievalHit[];
  profileSummary: string;
  threshold?: number;
}

/** The messages' parts of an evidence answer, and whether the evidence supports one. */
function evidenceAnswerPrompt(input: EvidenceAnswerInput) {
  const threshold = groundingThreshold(input.threshold);
  const maxSimilarity = Math.max(0, ...input.retrieved.map((h) => h.score));
  const unsupported = input.retrieved.length === 0 || maxSimilarity < threshold;
  const style: AnswerStyleId = unsupported ? "diplomatic-gap" : input.style;
  const lines =
    input.retrieved.length === 0
      ? P.NO_EVIDENCE_RETRIEVED
      : input.retrieved.map((h) => `- [${h.id}] (sim=${h.score.toFixed(2)}, ${h.source}) ${h.text}`).join("\n");
  const instruction = P.fillTemplate(P.EVIDENCE_ANSWER_INSTRUCTION, { style });
  const user = P.fillTemplate(P.EVIDENCE_ANSWER_USER, {
    question: input.question,
    profileSummary: input.profileSummary === "" ? P.NO_PROFILE_SUMMARY : input.profileSummary,
    maxSimilarity: maxSimilarity.toFixed(2),
    threshold: String(threshold),
    unsupported: String(unsupported),
    evidenceLines: lines,
  });
  return { instruction, user, style, unsupported };
}

/** An answer grounded in the retrieved evidence, or an honest diplomatic one without it. */
export async function generateEvidenceAnswer(input: EvidenceAnswerInput): Promise<EvidenceAnswer> {
  const { instruction, user, style, unsupported } = evidenceAnswerPrompt(input);
  const answer = await callStructuredJson(EvidenceAnswerSchema, instruction, user);
  const result: EvidenceAnswer = { ...answer, style };
  if (unsupported && (result.unsupportedWarning ?? "") === "") result.unsupportedWarning = P.UNSUPPORTED_WARNING;
  return result;
}
