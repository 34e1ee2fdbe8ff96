// Payload schemas of the stored entity kinds. Validation fills defaults and drops keys that are
// not listed, so a stored payload holds only these fields.

import { z } from "@/lib/zod";
import {
  EvidenceItemSchema,
  SkillSchema,
  evidenceItemShape,
  jdMatchShape,
  JdExtractionSchema,
  nullableText,
  storyShape,
  text,
  textList,
} from "./shared";

export const ProfileSchema = z.object({
  id: z.string(),
  name: text(),
  title: text(),
  summary: text(),
  location: text(),
  yearsExperience: z.number().default(0),
  contact: z.object({ email: text(), phone: text(), links: textList() }).default({ email: "", phone: "", links: [] }),
  highlights: textList(),
  weakAreas: textList(),
  skills: z.array(SkillSchema).default([]),
  evidence: z.array(EvidenceItemSchema).default([]),
  isActive: z.boolean().default(true),
});
export type Profile = z.infer<typeof ProfileSchema>;

export const CvSchema = z.object({
  id: z.string(),
  profileId: nullableText(),
  fileName: z.string(),
  docType: z.enum(["pdf", "docx", "txt", "md"]),
  rawText: text(),
  charCount: z.number().default(0),
});
export type Cv = z.infer<typeof CvSchema>;

export const EvidenceRecordSchema = z.object({ ...evidenceItemShape, profileId: nullableText() });
export type EvidenceRecord = z.infer<typeof EvidenceRecordSchema>;

export const JdSchema = z.object({
  id: z.string(),
  title: text(),
  companyName: text(),
  seniority: text(),
  rawText: text(),
  source: z.enum(["paste", "file", "url"]).default("paste"),
  extracted: JdExtractionSchema.nullable().default(null),
});
export type Jd = z.infer<typeof JdSchema>;

export const JdMatchRecordSchema = z.object({
  ...jdMatchShape,
  id: z.string(),
  profileId: z.string(),
  jdId: z.string(),
});
export type JdMatchRecord = z.infer<typeof JdMatchRecordSchema>;

export const StorySchema = z.object({ id: z.string(), profileId: nullableText(), ...storyShape });
export type Story = z.infer<typeof StorySchema>;

export const WeaknessSchema = z.object({
  id: z.string(),
  area: z.string(),
  severity: z.enum(["low", "med", "high"]).default("med"),
  honestAnswer: text(),
  diplomaticAnswer: text(),
  learningAnswer: text(),
  bridgeAnswer: text(),
  whatNotToSay: textList(),
  recoveryFollowup: text(),
});
export type Weakness = z.infer<typeof WeaknessSchema>;

export const FlashcardSchema = z.object({
  id: z.string(),
  topic: text(),
  question: z.string(),
  shortAnswer: text(),
  deepAnswer: text(),
  commonMistake: text(),
  followUp: text(),
  confidence: z.number().min(0).max(1).default(0.5),
  sr: z
    .object({
      status: z.enum(["new", "learning", "review", "mastered"]).default("new"),
      dueAt: nullableText(),
      intervalDays: z.number().default(0),
      ease: z.number().default(2.5),
      lastReviewedAt: nullableText(),
    })
    .default({ status: "new", dueAt: null, intervalDays: 0, ease: 2.5, lastReviewedAt: null }),
});
export type Flashcard = z.infer<typeof FlashcardSchema>;

export const InterviewSchema = z.object({
  id: z.string(),
  company: text(),
  role: text(),
  stage: z.string().default("recruiter"),
  scheduledAt: nullableText(),
  meetingLink: text(),
  meetingPlatform: z.enum(["meet", "zoom", "teams", "other"]).default("other"),
  interviewers: textList(),
  notes: text(),
  targetSalary: text(),
  reminders: textList(),
  status: z.enum(["upcoming", "done", "cancelled"]).default("upcoming"),
});
export type Interview = z.infer<typeof InterviewSchema>;

export const CompanySchema = z.object({
  id: z.string(),
  name: z.string(),
  website: text(),
  product: text(),
  market: text(),
  businessModel: text(),
  notes: text(),
  competitors: textList(),
  recentNews: textList(),
  techStack: textList(),
  talkingPoints: textList(),
  questionsToAsk: textList(),
  sources: z.array(z.object({ title: z.string(), url: z.string() })).default([]),
});
export type Company = z.infer<typeof CompanySchema>;

export const LiveSessionSchema = z.object({
  id: z.string(),
  mode: z
    .enum(["live_interview", "microphone", "uploaded_audio", "mock_voice", "consent_meeting"])
    .default("microphone"),
  source: text(),
  consentConfirmed: z.boolean().default(false),
  // "failed": a start that never became active; it ended, but there is no session to review.
  status: z.enum(["active", "completed", "failed"]).default("active"),
  interviewId: nullableText(),
  startedAt: nullableText(),
  endedAt: nullableText(),
});
export type LiveSession = z.infer<typeof LiveSessionSchema>;

export const TranscriptSegmentSchema = z.object({
  id: z.string(),
  sessionId: z.string(),
  speaker: z.enum(["interviewer", "candidate", "unknown"]).default("unknown"),
  seq: z.number().default(0),
  text: z.string(),
  isFinal: z.boolean().default(true),
  startMs: z.number().default(0),
  endMs: z.number().default(0),
  questionType: nullableText(),
  classificationConfidence: z.number().nullable().default(null),
});
export type TranscriptSegment = z.infer<typeof TranscriptSegmentSchema>;

export const ReportSchema = z.object({
  id: z.string(),
  sessionId: nullableText(),
  title: z.string().default("Session report"),
  summary: text(),
  strengths: textList(),
  weaknesses: textList(),
  improvedAnswers: z.array(z.object({ question: z.string(), improved: z.string() })).default([]),
  followupEmail: text(),
  nextPlan: z.array(z.object({ day: z.string(), focus: z.string(), tasks: z.array(z.string()) })).default([]),
  overallScore: z.number().default(0),
});
export type Report = z.infer<typeof ReportSchema>;

export const GoalSchema = z.object({
  id: z.string(),
  role: text(),
  profileId: nullableText(),
  jdId: nullableText(),
  companyNotes: text(),
  createdAt: z.string(),
});
export type Goal = z.infer<typeof GoalSchema>;
