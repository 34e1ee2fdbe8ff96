// The texts of the Reports page: the transcript and profile handed to the report task, the
// report's title, verdict and tone, the session label, and the texts of the copy buttons.

import type { LiveSession, Profile, Report, TranscriptSegment } from "@/data/schemas";

export function speakerLabel(speaker: string): string {
  if (speaker === "interviewer") return "Interviewer";
  if (speaker === "candidate") return "You";
  return "Speaker";
}

type SessionHeader = Pick<LiveSession, "mode" | "source" | "startedAt" | "endedAt">;
type Segment = Pick<TranscriptSegment, "speaker" | "seq" | "text" | "questionType">;

export function sessionTranscriptText(session: SessionHeader, segments: readonly Segment[]): string {
  const present = (value: string | null | undefined): value is string => value != null && value !== "";
  const header = [
    `Mode: ${session.mode}`,
    present(session.source) ? `Source: ${session.source}` : null,
    present(session.startedAt) ? `Started: ${session.startedAt}` : null,
    present(session.endedAt) ? `Ended: ${session.endedAt}` : null,
  ]
    .filter((part): part is string => part !== null)
    .join(" · ");
  const lines = segments
    .filter((s) => s.text.trim() !== "")
    .sort((a, b) => a.seq - b.seq)
    .map((s) => `${speakerLabel(s.speaker)}${present(s.questionType) ? ` [${s.questionType}]` : ""}: ${s.text.trim()}`);
  return [header, "", ...lines].join("\n").trim();
}

export function profileSummaryText(profile: Profile | null): string {
  if (profile === null) return "";
  const heading =
    profile.name !== "" && profile.title !== ""
      ? `${profile.name} — ${profile.title}`
      : profile.title !== ""
        ? profile.title
        : profile.name;
  return [
    heading,
    profile.summary,
    profile.highlights.length > 0 ? `Highlights: ${profile.highlights.join("; ")}` : "",
    profile.skills.length > 0 ? `Skills: ${profile.skills.map((s) => s.name).join(", ")}` : "",
  ]
    .filter((line) => line !== "")
    .join("\n");
}

/** The summary's first sentence (at most 80 characters), else a dated fallback. */
export function reportTitle(summary: string, endedAt: string | null, now: Date = new Date()): string {
  const end = summary.search(/[.!?]/);
  const first = (end === -1 ? summary : summary.slice(0, end)).slice(0, 80).trim();
  if (first !== "") return first;
  const ended = endedAt === null ? Number.NaN : Date.parse(endedAt);
  const date = Number.isNaN(ended) ? now : new Date(ended);
  return `Session report · ${date.toLocaleDateString()}`;
}

export function reportVerdict(score: number): string {
  if (score >= 85) return "Strong — interview-ready";
  if (score >= 75) return "Solid — a few sharp edges to polish";
  if (score >= 50) return "Promising — targeted work will lift this fast";
  if (score >= 30) return "Needs work — focus on the plan below";
  return "Early — build the fundamentals first";
}

export type ScoreTone = "success" | "warning" | "destructive";

export function scoreTone(score: number): ScoreTone {
  if (score >= 75) return "success";
  if (score >= 50) return "warning";
  return "destructive";
}

export function sessionLabel(session: Pick<LiveSession, "mode" | "endedAt">): string {
  const ended = session.endedAt === null ? Number.NaN : Date.parse(session.endedAt);
  const when = Number.isNaN(ended) ? "Unknown time" : new Date(ended).toLocaleString();
  return `${session.mode.replaceAll("_", " ")} · ${when}`;
}

export function improvedAnswersText(answers: Report["improvedAnswers"]): string {
  return answers.map((a, i) => `Q${String(i + 1)}: ${a.question}\n${a.improved}`).join("\n\n");
}

export function planText(plan: Report["nextPlan"]): string {
  return plan
    .map((day) =>
      [[day.day, day.focus].filter((t) => t !== "").join(" — "), ...day.tasks.map((t) => `  - ${t}`)].join("\n"),
    )
    .join("\n\n");
}

export function reportSearchText(report: Pick<Report, "title" | "summary">): string {
  return `${report.title}\n${report.summary}`;
}
