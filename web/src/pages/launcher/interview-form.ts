// The Launcher's vocabularies and the editable text form of an "interview" record: record to
// form (times as a local date-and-time input value) and back (ISO UTC), and the list order.

import type { Interview } from "@/data/schemas";
import { newId } from "@/lib/utils";

export interface Choice {
  value: string;
  label: string;
}

export const INTERVIEW_STAGES: readonly Choice[] = [
  { value: "recruiter", label: "Recruiter screen" },
  { value: "hiring_manager", label: "Hiring manager" },
  { value: "technical", label: "Technical" },
  { value: "system_design", label: "System design" },
  { value: "coding", label: "Coding" },
  { value: "behavioral", label: "Behavioral" },
  { value: "panel", label: "Panel" },
  { value: "onsite", label: "Onsite / loop" },
  { value: "final", label: "Final / executive" },
  { value: "offer", label: "Offer" },
];

export const MEETING_PLATFORMS: readonly Choice[] = [
  { value: "meet", label: "Google Meet" },
  { value: "zoom", label: "Zoom" },
  { value: "teams", label: "Microsoft Teams" },
  { value: "other", label: "Other" },
];

export const INTERVIEW_STATUSES: readonly Choice[] = [
  { value: "upcoming", label: "Upcoming" },
  { value: "done", label: "Done" },
  { value: "cancelled", label: "Cancelled" },
];

export const STATUS_FILTERS: readonly Choice[] = [{ value: "all", label: "All" }, ...INTERVIEW_STATUSES];

export const LAUNCH_TARGETS: readonly { kind: string; label: string }[] = [
  { kind: "chrome", label: "Chrome" },
  { kind: "meet", label: "Google Meet" },
  { kind: "zoom", label: "Zoom" },
  { kind: "teams", label: "Microsoft Teams" },
  { kind: "github", label: "GitHub" },
  { kind: "linkedin", label: "LinkedIn" },
  { kind: "calendar", label: "Calendar" },
];

/** The label of `value` in `choices`, or the raw value. */
export function choiceLabel(choices: readonly Choice[], value: string): string {
  return choices.find((c) => c.value === value)?.label ?? value;
}

export function statusVariant(status: string): "warning" | "success" | "destructive" | "secondary" {
  if (status === "upcoming") return "warning";
  if (status === "done") return "success";
  if (status === "cancelled") return "destructive";
  return "secondary";
}

export interface InterviewForm {
  company: string;
  role: string;
  stage: string;
  scheduledAt: string;
  meetingLink: string;
  meetingPlatform: string;
  interviewers: string;
  notes: string;
  targetSalary: string;
  reminders: string;
  status: string;
}

export const EMPTY_INTERVIEW_FORM: InterviewForm = {
  company: "",
  role: "",
  stage: "recruiter",
  scheduledAt: "",
  meetingLink: "",
  meetingPlatform: "other",
  interviewers: "",
  notes: "",
  targetSalary: "",
  reminders: "",
  status: "upcoming",
};

const two = (n: number) => String(n).padStart(2, "0");

/** An ISO time as a local date-and-time input value ("2025-06-10T09:30"); "" when unreadable. */
export function toLocalInput(iso: string | null): string {
  if (iso === null || iso.trim() === "") return "";
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return "";
  const year = String(at.getFullYear()).padStart(4, "0");
  return `${year}-${two(at.getMonth() + 1)}-${two(at.getDate())}T${two(at.getHours())}:${two(at.getMinutes())}`;
}

/** A local date-and-time input value as ISO UTC text; null when empty or unreadable. */
export function fromLocalInput(value: string): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(value.trim());
  if (match === null) return null;
  const [, y, mo, d, h, mi, s] = match.map(Number) as [number, number, number, number, number, number, number];
  const at = new Date(y, mo - 1, d, h, mi, Number.isNaN(s) ? 0 : s);
  // Rejects days like 02-31 that Date would roll into the next month.
  if (Number.isNaN(at.getTime()) || at.getMonth() !== mo - 1 || at.getDate() !== d) return null;
  return at.toISOString();
}

const splitList = (text: string) =>
  text
    .split(",")
    .map((part) => part.trim())
    .filter((part) => part !== "");

export function interviewToForm(interview: Interview): InterviewForm {
  return {
    company: interview.company,
    role: interview.role,
    stage: interview.stage,
    scheduledAt: toLocalInput(interview.scheduledAt),
    meetingLink: interview.meetingLink,
    meetingPlatform: interview.meetingPlatform,
    interviewers: interview.interviewers.join(", "),
    notes: interview.notes,
    targetSalary: interview.targetSalary,
    reminders: interview.reminders.join(", "),
    status: interview.status,
  };
}

export function formToInterview(form: InterviewForm, editing: Interview | null): Interview {
  return {
    id: editing?.id ?? newId(),
    company: form.company.trim(),
    role: form.role.trim(),
    stage: form.stage,
    scheduledAt: fromLocalInput(form.scheduledAt),
    meetingLink: form.meetingLink.trim(),
    meetingPlatform: form.meetingPlatform as Interview["meetingPlatform"],
    interviewers: splitList(form.interviewers),
    notes: form.notes.trim(),
    targetSalary: form.targetSalary.trim(),
    reminders: splitList(form.reminders),
    status: form.status as Interview["status"],
  };
}

export function interviewSearchText(interview: Interview): string {
  return [interview.company, interview.role, interview.notes].filter((t) => t !== "").join(" ");
}

/** By scheduled time, unscheduled (or unreadable) last; ties keep the given order. */
export function sortInterviews<T extends Pick<Interview, "scheduledAt">>(interviews: readonly T[]): T[] {
  const at = (i: T) => {
    const t = i.scheduledAt === null ? Number.NaN : Date.parse(i.scheduledAt);
    return Number.isNaN(t) ? Number.POSITIVE_INFINITY : t;
  };
  return [...interviews].sort((a, b) => {
    const ta = at(a);
    const tb = at(b);
    return ta === tb ? 0 : ta < tb ? -1 : 1;
  });
}
