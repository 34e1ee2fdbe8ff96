import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { JdSchema, ProfileSchema } from "@/data/schemas";
import { removeBridge } from "@/test/fake-bridge";
import { installPageEnv } from "@/test/page-env";
import type { ProxyService } from "@/test/proxy-service";
import {
  draftStarStory,
  extractCvProfile,
  extractJd,
  generateEvidenceAnswer,
  generateFlashcards,
  generateSessionReport,
  generateWeaknessShield,
  matchCvToJd,
  researchCompany,
  scoreAnswer,
} from "./tasks";
import type { RetrievalHit } from "./types";

const golden = import.meta.glob<string>("./golden/*.txt", { query: "?raw", import: "default", eager: true });

let service: ProxyService;

beforeEach(() => {
  ({ service } = installPageEnv());
});
afterEach(() => {
  removeBridge();
});

const profile = ProfileSchema.parse({
  id: "p1",
  name: "Jane Doe",
  title: "Backend engineer",
  yearsExperience: 6,
  highlights: ["Cut p99 by 40%"],
});
const jd = JdSchema.parse({ id: "j1", title: "Senior Go engineer", companyName: "Initech", rawText: "Go, Kafka." });
const hits: RetrievalHit[] = [
  { id: "e1", text: "Led the Kafka migration", source: "cv", score: 0.7 },
  { id: "s1", text: "Migration — Cut lag by half", source: "story", score: 0.5 },
];

const sent = () => {
  const messages = service.bodies()[0]?.messages as { role: string; content: string }[];
  expect(messages.map((m) => m.role)).toEqual(["system", "user"]);
  return `${messages[0]?.content ?? ""}\n=== user ===\n${messages[1]?.content ?? ""}\n`;
};

describe("the messages of every task", () => {
  it.each<[string, () => Promise<unknown>, string]>([
    ["extractCvProfile", () => extractCvProfile("Jane Doe\nBackend engineer at Acme, 2019–2024."), '{"profile":{}}'],
    ["extractJd", () => extractJd("Senior Go engineer. Kafka required."), "{}"],
    ["matchCvToJd", () => matchCvToJd(profile, jd), "{}"],
    [
      "draftStarStory",
      () => draftStarStory("Led the Kafka migration.", "leadership", ["Kafka", "Go"]),
      '{"title":"t","versions":{}}',
    ],
    ["generateWeaknessShield", () => generateWeaknessShield("Frontend", "Backend engineer; Cut p99 by 40%"), "{}"],
    ["generateFlashcards", () => generateFlashcards(["Go", "Kafka"], profile, null), "{}"],
    ["scoreAnswer", () => scoreAnswer("Why Go?", "It is fast.", "- [e1] Built Go services"), '{"scores":{}}'],
    ["researchCompany", () => researchCompany("Initech", "Makes TPS reports."), "{}"],
    ["generateSessionReport", () => generateSessionReport("Q: Why Go?\nA: It is fast.", "Backend engineer"), "{}"],
    [
      "generateEvidenceAnswer",
      () =>
        generateEvidenceAnswer({
          question: "How did you scale Kafka?",
          style: "tech-lead",
          retrieved: hits,
          profileSummary: "Backend engineer",
          threshold: 0.62,
        }),
      '{"directAnswer":"x"}',
    ],
  ])("%s", async (name, run, answer) => {
    service.script(answer);
    await run();
    expect(sent()).toBe(golden[`./golden/${name}.txt`]);
    expect(service.bodies()).toHaveLength(1);
  });
});

describe("generateEvidenceAnswer", () => {
  const userMessage = () => (service.bodies()[0]?.messages as { content: string }[])[1]?.content ?? "";
  const systemMessage = () => (service.bodies()[0]?.messages as { content: string }[])[0]?.content ?? "";

  it("with no hits it answers diplomatically with the fixed warning", async () => {
    service.script('{"directAnswer":"I would…","style":"tech-lead"}');
    const result = await generateEvidenceAnswer({
      question: "Rust?",
      style: "tech-lead",
      retrieved: [],
      profileSummary: "",
    });
    expect(result.style).toBe("diplomatic-gap");
    expect(result.unsupportedWarning).toBe(
      "No strong evidence for this was found in your profile. This is an honest, diplomatic answer — verify before using specifics.",
    );
    expect(userMessage()).toContain(
      "(none provided)\n\nRETRIEVED EVIDENCE (max similarity 0.00, threshold 0.62, unsupported=true):\n(no strong evidence retrieved)\n",
    );
    expect(systemMessage()).toContain('Produce an interview answer in style "diplomatic-gap".');
  });

  it.each<[string, number | undefined, number, string, boolean, string]>([
    ["best score equal to the threshold is supported", 0.62, 0.62, "threshold 0.62", false, "senior-engineer"],
    ["just below is unsupported", undefined, 0.61, "threshold 0.62", true, "diplomatic-gap"],
    ["a threshold of 1.7 is clamped to 1", 1.7, 0.99, "threshold 1", true, "diplomatic-gap"],
    ["a negative threshold is clamped to 0", -2, 0.1, "threshold 0", false, "senior-engineer"],
    ["a NaN threshold is the default", Number.NaN, 0.7, "threshold 0.62", false, "senior-engineer"],
  ])("%s", async (_name, threshold, score, shown, unsupported, style) => {
    service.script('{"directAnswer":"x","unsupportedWarning":"Model warning"}');
    const result = await generateEvidenceAnswer({
      question: "q",
      style: "senior-engineer",
      retrieved: [{ id: "e1", text: "t", source: "cv", score }],
      profileSummary: "s",
      ...(threshold !== undefined ? { threshold } : {}),
    });
    expect(userMessage()).toContain(`${shown}, unsupported=${String(unsupported)}):`);
    expect(result.style).toBe(style);
    // The model's own warning is kept.
    expect(result.unsupportedWarning).toBe("Model warning");
  });

  it("keeps a supported answer without a warning", async () => {
    service.script('{"directAnswer":"x","unsupportedWarning":""}');
    const result = await generateEvidenceAnswer({
      question: "q",
      style: "tech-lead",
      retrieved: hits,
      profileSummary: "s",
    });
    expect(result.unsupportedWarning).toBe("");
    expect(result.style).toBe("tech-lead");
  });
});
