// The triage router's decision: whether the candidate should be given an answer to a turn,
// the self-contained question, its kind, the router's confidence and the speech language.

import { z } from "@/lib/zod";

const TRIAGE_ACTIONS = ["answer", "wait", "ignore"] as const;

const TRIAGE_KINDS = [
  "question",
  "behavioral",
  "technical",
  "system_design",
  "multi_part",
  "continuation",
  "refinement",
  "restatement",
  "confirmation",
  "rhetorical",
  "logistics",
  "smalltalk",
  "statement",
  "context",
  "filler",
  "ask_candidate_to_ask",
  "task",
  "hypothetical",
  "sarcasm",
] as const;

export type TriageKind = (typeof TRIAGE_KINDS)[number];

export const TriageDecisionSchema = z.object({
  action: z.enum(TRIAGE_ACTIONS).default("ignore"),
  query: z.string().default(""),
  kind: z.enum(TRIAGE_KINDS).default("statement"),
  confidence: z.number().min(0).max(1).default(0.5),
  lang: z.string().default(""),
});
export type TriageDecision = z.infer<typeof TriageDecisionSchema>;
