// Sub-records shared by several entity payloads, and the field helpers every schema uses.
// zod's `.default()` returns its value without parsing it, so nested defaults are written out
// in full here rather than derived from the inner schema.

import { z } from "@/lib/zod";

/** Text defaulting to the empty text. */
export const text = () => z.string().default("");
/** Text or null, null when absent. */
export const nullableText = () => z.string().nullable().default(null);
/** A list of texts, empty when absent. */
export const textList = () => z.array(z.string()).default([]);

export const SkillSchema = z.object({
  name: z.string(),
  category: z.string().default("soft"),
  level: z.number().min(0).max(5).default(2),
  years: z.number().default(0),
});
export type Skill = z.infer<typeof SkillSchema>;

export const evidenceItemShape = {
  id: z.string(),
  kind: z.string().default("achievement"),
  text: z.string(),
  tags: textList(),
  company: text(),
  timeRange: text(),
  metricValue: text(),
  confidence: z.number().min(0).max(1).default(0.6),
};
export const EvidenceItemSchema = z.object(evidenceItemShape);
export type EvidenceItem = z.infer<typeof EvidenceItemSchema>;

/** A STAR story's content, shared by the stored story and the AI's draft of one. */
export const storyShape = {
  title: z.string(),
  category: z.string().default("project"),
  tags: textList(),
  relatedJdSkills: textList(),
  technologies: textList(),
  followUpQuestions: textList(),
  redFlags: textList(),
  situation: text(),
  task: text(),
  action: text(),
  result: text(),
  measurableImpact: text(),
  leadershipAngle: text(),
  technicalDepth: text(),
  versions: z.object({ s30: text(), s60: text(), m2: text() }).default({ s30: "", s60: "", m2: "" }),
};

export const JdExtractionSchema = z.object({
  roleTitle: text(),
  seniority: text(),
  requiredSkills: textList(),
  preferredSkills: textList(),
  responsibilities: textList(),
  hiddenExpectations: textList(),
  businessDomain: text(),
  tools: textList(),
  leadershipExpectations: textList(),
  likelyRounds: textList(),
  likelyTechnicalQuestions: textList(),
  likelyBehavioralQuestions: textList(),
  riskAreas: textList(),
  hrSalaryTopics: textList(),
  keywords: textList(),
});
export type JdExtraction = z.infer<typeof JdExtractionSchema>;

export const jdMatchShape = {
  matchScore: z.number().min(0).max(100).default(0),
  matchedSkills: textList(),
  partialSkills: textList(),
  missingKeywords: textList(),
  topTopics: textList(),
  topQuestions: textList(),
  topRisks: textList(),
  bestStoriesToPrepare: textList(),
  suggestedCvImprovements: textList(),
  questionsToAskInterviewer: textList(),
};
export const JdMatchSchema = z.object(jdMatchShape);
export type JdMatch = z.infer<typeof JdMatchSchema>;
