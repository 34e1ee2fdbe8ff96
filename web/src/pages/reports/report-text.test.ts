import { describe, expect, it } from "vitest";
import { ProfileSchema } from "@/data/schemas";
import {
  improvedAnswersText,
  planText,
  profileSummaryText,
  reportTitle,
  reportVerdict,
  scoreTone,
  sessionLabel,
  sessionTranscriptText,
  speakerLabel,
} from "./report-text";

describe("sessionTranscriptText", () => {
  const seg = (
    seq: number,
    speaker: "interviewer" | "candidate" | "unknown",
    text: string,
    questionType: string | null = null,
  ) => ({
    seq,
    speaker,
    text,
    questionType,
  });
  it.each([
    [
      "full header, sorted, blank left out, trimmed",
      {
        mode: "live_interview",
        source: "System audio",
        startedAt: "2025-06-10T09:00:00Z",
        endedAt: "2025-06-10T09:30:00Z",
      } as const,
      [
        seg(2, "candidate", "  I led the migration. "),
        seg(1, "interviewer", "Tell me about Kafka?", "technical"),
        seg(3, "unknown", "   "),
        seg(4, "unknown", "ok"),
      ],
      "Mode: live_interview · Source: System audio · Started: 2025-06-10T09:00:00Z · Ended: 2025-06-10T09:30:00Z\n\n" +
        "Interviewer [technical]: Tell me about Kafka?\nYou: I led the migration.\nSpeaker: ok",
    ],
    [
      "only the mode, no segments",
      { mode: "microphone", source: "", startedAt: null, endedAt: null } as const,
      [],
      "Mode: microphone",
    ],
  ])("%s", (_name, session, segments, expected) => {
    expect(sessionTranscriptText(session, segments)).toBe(expected);
  });
});

it.each([
  ["interviewer", "Interviewer"],
  ["candidate", "You"],
  ["unknown", "Speaker"],
  ["robot", "Speaker"],
])("speakerLabel(%s) = %s", (speaker, label) => {
  expect(speakerLabel(speaker)).toBe(label);
});

describe("profileSummaryText", () => {
  it.each([
    ["no profile", null, ""],
    [
      "name and title",
      {
        name: "Jane",
        title: "SRE",
        summary: "Ten years.",
        highlights: ["A", "B"],
        skills: [{ name: "Go" }, { name: "K8s" }],
      },
      "Jane — SRE\nTen years.\nHighlights: A; B\nSkills: Go, K8s",
    ],
    ["title only", { title: "SRE" }, "SRE"],
    ["name only", { name: "Jane", summary: "S" }, "Jane\nS"],
  ])("%s", (_name, fields, expected) => {
    expect(profileSummaryText(fields === null ? null : ProfileSchema.parse({ id: "p", ...fields }))).toBe(expected);
  });
});

describe("reportTitle", () => {
  const ended = "2025-06-10T09:30:00.000Z";
  const dated = `Session report · ${new Date(ended).toLocaleDateString()}`;
  it.each([
    ["the first sentence", "Strong systems answers. Weak on metrics.", "Strong systems answers"],
    ["a question ends it", "Ready? Mostly!", "Ready"],
    ["an exclamation ends it", "  Great round! Keep going.", "Great round"],
    ["200 characters without an end cut to 80", "x".repeat(200), "x".repeat(80)],
    ["cut then trimmed", `${"y".repeat(79)} tail`, "y".repeat(79)],
    ["a leading full stop gives the dated title", ".Oops", dated],
    ["an empty summary gives the dated title", "", dated],
  ])("%s", (_name, summary, expected) => {
    expect(reportTitle(summary, ended)).toBe(expected);
  });
  it("without an end time the date is today's", () => {
    const now = new Date(2025, 0, 2, 12);
    expect(reportTitle("", null, now)).toBe(`Session report · ${now.toLocaleDateString()}`);
  });
});

describe("verdicts and tones", () => {
  it.each([
    [100, "Strong — interview-ready", "success"],
    [85, "Strong — interview-ready", "success"],
    [84.9, "Solid — a few sharp edges to polish", "success"],
    [75, "Solid — a few sharp edges to polish", "success"],
    [74, "Promising — targeted work will lift this fast", "warning"],
    [50, "Promising — targeted work will lift this fast", "warning"],
    [49, "Needs work — focus on the plan below", "destructive"],
    [30, "Needs work — focus on the plan below", "destructive"],
    [29, "Early — build the fundamentals first", "destructive"],
    [0, "Early — build the fundamentals first", "destructive"],
  ])("%d", (score, verdict, tone) => {
    expect(reportVerdict(score)).toBe(verdict);
    expect(scoreTone(score)).toBe(tone);
  });
});

describe("copy texts and labels", () => {
  it("improved answers are numbered and separated by an empty line", () => {
    expect(
      improvedAnswersText([
        { question: "Why Go?", improved: "Because…" },
        { question: "Kafka?", improved: "I ran it." },
      ]),
    ).toBe("Q1: Why Go?\nBecause…\n\nQ2: Kafka?\nI ran it.");
  });
  it("the plan joins day and focus, and indents each task", () => {
    expect(
      planText([
        { day: "Day 1", focus: "Metrics", tasks: ["Quantify wins", "Rehearse"] },
        { day: "", focus: "Rest", tasks: [] },
      ]),
    ).toBe("Day 1 — Metrics\n  - Quantify wins\n  - Rehearse\n\nRest");
  });
  it("a session label names the mode and the end time, or an unknown time", () => {
    expect(sessionLabel({ mode: "consent_meeting", endedAt: null })).toBe("consent meeting · Unknown time");
    const ended = "2025-06-10T09:30:00.000Z";
    expect(sessionLabel({ mode: "live_interview", endedAt: ended })).toBe(
      `live interview · ${new Date(ended).toLocaleString()}`,
    );
  });
});
