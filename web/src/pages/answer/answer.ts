// One grounded answer of the Answer Engine: the active profile's summary, evidence retrieved
// from every profile's records, and the evidence-answer task.

import { generateEvidenceAnswer, ProviderError, type EvidenceAnswer, type RetrievalHit } from "@/ai";
import type { AnswerStyleId } from "@/config/constants";
import { getActiveProfile } from "@/data/entity-repo";
import type { Profile } from "@/data/schemas";
import { retrieveEvidence } from "@/live/ai";

/** Retrieval failures that mean "no evidence" rather than a failed answer. */
const NO_EVIDENCE_CODES: readonly string[] = ["UNSUPPORTED", "AUTH", "PROVIDER", "NO_PROVIDER"];

/** Title, summary and highlights (joined by "; "), the non-empty ones one per line. */
function profileSummary(profile: Profile | null): string {
  if (profile === null) return "";
  return [profile.title, profile.summary, profile.highlights.join("; ")].filter((p) => p !== "").join("\n");
}

export async function answerQuestion(
  question: string,
  style: AnswerStyleId,
  threshold: number,
): Promise<EvidenceAnswer> {
  const summary = profileSummary(await getActiveProfile());
  let hits: RetrievalHit[] = [];
  try {
    hits = await retrieveEvidence(question, 6);
  } catch (error) {
    if (!(error instanceof ProviderError && NO_EVIDENCE_CODES.includes(error.code))) throw error;
  }
  return generateEvidenceAnswer({ question, style, retrieved: hits, profileSummary: summary, threshold });
}

/** What Copy puts on the clipboard: the direct answer and the closing, a blank line apart. */
export function copyTextOf(answer: EvidenceAnswer): string {
  return [answer.directAnswer, answer.closing].filter((p) => p !== "").join("\n\n");
}

export const EXAMPLE_QUESTIONS = [
  "Tell me about a time you led a project under a tight deadline.",
  "How would you design a rate limiter for a public API?",
  "What's your experience with Kubernetes in production?",
  "Walk me through a system you scaled and the tradeoffs you made.",
  "Why are you leaving your current role?",
] as const;

/** A chip's text: the question, or its first 52 characters and "…". */
export function chipLabel(question: string): string {
  return question.length > 52 ? `${question.slice(0, 52)}…` : question;
}
