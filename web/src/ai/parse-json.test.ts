import { describe, expect, it } from "vitest";
import { parseModelJson } from "./parse-json";
import {
  AnswerScoreSchema,
  CvExtractionSchema,
  EvidenceAnswerSchema,
  FlashcardDeckSchema,
  JdExtractionSchema,
  JdMatchSchema,
  SessionReportSchema,
  StoryDraftSchema,
} from "./schemas";

describe("parseModelJson", () => {
  it.each([
    ["a bare object", '{"a":1}', { a: 1 }],
    ["a fenced json block with prose around it", 'Here you go:\n```json\n{"a":1}\n```\nHope it helps {no}', { a: 1 }],
    ["a fence tagged JSON in capitals", '```JSON {"a":[1,2]}```', { a: [1, 2] }],
    ["an untagged fence", '```\n{"a":"b"}\n```', { a: "b" }],
    ["the first of two fences", '```json\n{"a":1}\n```\n```json\n{"a":2}\n```', { a: 1 }],
    ["a sentence before and after", 'The result is {"a":{"b":2}} as requested.', { a: { b: 2 } }],
    ["a list without braces", "[1, 2]", [1, 2]],
    ["a number", " 42 ", 42],
  ])("%s", (_name, text, expected) => {
    expect(parseModelJson(text)).toEqual(expected);
  });

  it.each([
    ["prose only", "I cannot do that."],
    ["a closing brace before the opening one", '} {"a":'],
    ["an empty fence", "``````"],
  ])("%s is a syntax error", (_name, text) => {
    expect(() => parseModelJson(text)).toThrow(SyntaxError);
  });
});

describe("output schemas", () => {
  it.each([
    ["extraction without skills and story candidates", CvExtractionSchema, { profile: { name: "Jane" } }, true],
    ["extraction without profile", CvExtractionSchema, { skills: [] }, false],
    ["skill level above 5", CvExtractionSchema, { profile: {}, skills: [{ name: "Go", level: 6 }] }, false],
    ["story draft without versions", StoryDraftSchema, { title: "Migration" }, false],
    ["story draft with empty versions", StoryDraftSchema, { title: "Migration", versions: {} }, true],
    ["match score 120", JdMatchSchema, { matchScore: 120 }, false],
    ["empty match", JdMatchSchema, {}, true],
    ["empty JD extraction", JdExtractionSchema, {}, true],
    ["answer with a null optional field", EvidenceAnswerSchema, { directAnswer: "x", followUp: null }, false],
    ["answer with an unknown style", EvidenceAnswerSchema, { directAnswer: "x", style: "casual" }, false],
    ["answer without directAnswer", EvidenceAnswerSchema, { closing: "x" }, false],
    ["card confidence 1.5", FlashcardDeckSchema, { cards: [{ question: "q", confidence: 1.5 }] }, false],
    ["scores without bounds", AnswerScoreSchema, { scores: { relevance: 42 } }, true],
    ["scores missing", AnswerScoreSchema, { feedback: "x" }, false],
    ["plan day without tasks", SessionReportSchema, { nextPlan: [{ day: "Day 1", focus: "Go" }] }, false],
    ["a text where a list belongs", SessionReportSchema, { strengths: "many" }, false],
  ])("%s: valid=%s", (_name, schema, value, valid) => {
    expect(schema.safeParse(value).success).toBe(valid);
  });

  it("fills defaults and drops unknown keys", () => {
    expect(EvidenceAnswerSchema.parse({ directAnswer: "x", extra: 1 })).toEqual({
      directAnswer: "x",
      supportingEvidence: [],
      closing: "",
      confidence: 0.5,
    });
    const cv = CvExtractionSchema.parse({
      profile: {},
      evidence: [{ text: "Led X" }],
      storyCandidates: [{ title: "T", seedText: "S" }],
    });
    expect(cv.evidence[0]).toEqual({
      kind: "achievement",
      text: "Led X",
      tags: [],
      company: "",
      timeRange: "",
      metricValue: "",
      confidence: 0.6,
    });
    expect(cv.storyCandidates[0]?.category).toBe("project");
    expect(cv.profile).toEqual({
      name: "",
      title: "",
      summary: "",
      location: "",
      yearsExperience: 0,
      highlights: [],
      weakAreas: [],
    });
  });
});
