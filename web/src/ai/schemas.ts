// Output schemas of the structured AI tasks. The two stored ones (JD extraction, CV/JD match)
// are the entity schemas'. Unknown keys are dropped, absent keys take their default, and a
// null where a value is expected fails, which sends the answer to the repair round.

import { ANSWER_STYLES } from "@/config/constants";
import { JdExtractionSchema, JdMatchSchema, storyShape, text, textList } from "@/data/schemas";
import { z } from "@/lib/zod";

export { JdExtractionSchema, JdMatchSchema };

const unit = (fallback: number) => z.number().min(0).max(1).default(fallback);
const styleIds = ANSWER_STYLES.map((s) => s.id) as [string, ...string[]];

export const EvidenceAnswerSchema = z.object({
  directAnswer: z.string(),
  supportingEvidence: z.array(z.object({ id: z.string(), snippet: z.string() })).default([]),
  star: z.object({ situation: z.string(), task: z.string(), action: z.string(), result: z.string() }).optional(),
  closing: text(),
  followUp: z.string().optional(),
  unsupportedWarning: z.string().optional(),
  confidence: unit(0.5),
  style: z.enum(styleIds).optional(),
});
export type EvidenceAnswer = z.infer<typeof EvidenceAnswerSchema>;

export const CvExtractionSchema = z.object({
  profile: z.object({
    name: text(),
    title: text(),
    summary: text(),
    location: text(),
    yearsExperience: z.number().default(0),
    highlights: textList(),
    weakAreas: textList(),
  }),
  skills: z
    .array(
      z.object({
        name: z.string(),
        category: z.string().default("soft"),
        level: z.number().min(0).max(5).default(2),
        years: z.number().default(0),
      }),
    )
    .default([]),
  evidence: z
    .array(
      z.object({
        kind: z.string().default("achievement"),
        text: z.string(),
        tags: textList(),
        company: text(),
        timeRange: text(),
        metricValue: text(),
        confidence: unit(0.6),
      }),
    )
    .default([]),
  storyCandidates: z
    .array(z.object({ title: z.string(), category: z.string().default("project"), seedText: z.string() }))
    .default([]),
});
export type CvExtraction = z.infer<typeof CvExtractionSchema>;

export const StoryDraftSchema = z.object({
  ...storyShape,
  // Required although its fields have defaults.
  versions: z.object({ s30: text(), s60: text(), m2: text() }),
});
export type StoryDraft = z.infer<typeof StoryDraftSchema>;

export const WeaknessShieldSchema = z.object({
  honestAnswer: text(),
  diplomaticAnswer: text(),
  learningAnswer: text(),
  bridgeAnswer: text(),
  whatNotToSay: textList(),
  recoveryFollowup: text(),
});

export const FlashcardDeckSchema = z.object({
  cards: z
    .array(
      z.object({
        topic: text(),
        question: z.string(),
        shortAnswer: text(),
        deepAnswer: text(),
        commonMistake: text(),
        followUp: text(),
        confidence: unit(0.5),
      }),
    )
    .default([]),
});

const score = () => z.number().default(0);

export const AnswerScoreSchema = z.object({
  scores: z.object({
    relevance: score(),
    structure: score(),
    clarity: score(),
    confidence: score(),
    technicalDepth: score(),
    seniority: score(),
    honesty: score(),
    businessImpact: score(),
    metrics: score(),
    conciseness: score(),
  }),
  feedback: text(),
  improvedAnswer: text(),
});

export const CompanyResearchSchema = z.object({
  product: text(),
  market: text(),
  businessModel: text(),
  competitors: textList(),
  recentNews: textList(),
  techStack: textList(),
  talkingPoints: textList(),
  questionsToAsk: textList(),
  sources: z.array(z.object({ title: z.string(), url: z.string() })).default([]),
});
export type CompanyResearch = z.infer<typeof CompanyResearchSchema>;

export const SessionReportSchema = z.object({
  summary: text(),
  followupEmail: text(),
  strengths: textList(),
  weaknesses: textList(),
  improvedAnswers: z.array(z.object({ question: z.string(), improved: z.string() })).default([]),
  nextPlan: z.array(z.object({ day: z.string(), focus: z.string(), tasks: z.array(z.string()) })).default([]),
  overallScore: score(),
});
