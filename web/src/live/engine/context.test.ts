import { describe, expect, it, vi } from "vitest";
import { JdSchema, ProfileSchema, StorySchema, type Jd, type Profile } from "@/data/schemas";
import {
  buildEchoNames,
  buildTerminologyPrompt,
  indexProfileForLive,
  savePastedJd,
  summarizeJdForRole,
  type ContextDeps,
} from "./context";

const profile = (fields: object = {}): Profile =>
  ProfileSchema.parse({ id: "p1", name: "Ada Byron", title: "Backend Engineer", ...fields });
const jd = (fields: object = {}): Jd => JdSchema.parse({ id: "j1", ...fields });
const extraction = (fields: object = {}) => ({
  roleTitle: "",
  seniority: "",
  requiredSkills: [],
  preferredSkills: [],
  responsibilities: [],
  hiddenExpectations: [],
  businessDomain: "",
  tools: [],
  leadershipExpectations: [],
  likelyRounds: [],
  likelyTechnicalQuestions: [],
  likelyBehavioralQuestions: [],
  riskAreas: [],
  hrSalaryTopics: [],
  keywords: [],
  ...fields,
});

describe("terminology prompt and echo names", () => {
  it.each([
    [null, null, ""],
    [
      profile({
        skills: [{ name: "Python" }, { name: "python" }, { name: "x".repeat(41) }, { name: " Kafka " }],
        evidence: [{ id: "e1", text: "t", company: "Acme" }],
      }),
      jd({ companyName: "Initech", extracted: extraction({ requiredSkills: ["Go"], businessDomain: "Fintech" }) }),
      "Terminology: Ada Byron, Python, Kafka, Acme, Initech, Go, Fintech",
    ],
    [null, jd({ companyName: "Initech" }), "Terminology: Initech"],
  ])("buildTerminologyPrompt %#", (p, j, expected) => {
    expect(buildTerminologyPrompt(p, j)).toBe(expected);
  });

  it("cuts at exactly 700 characters, also inside a term", () => {
    const skills = Array.from({ length: 24 }, (_, i) => ({ name: `skill-number-${String(i)}-${"y".repeat(20)}` }));
    const out = buildTerminologyPrompt(profile({ skills }), null);
    expect(out.length).toBe(700);
    expect(out.startsWith("Terminology: Ada Byron, skill-number-0-")).toBe(true);
  });

  it("lists echo names in their order", () => {
    const p = profile({ evidence: [{ id: "e1", text: "t", company: "Acme" }] });
    const j = jd({
      title: "Staff Engineer",
      companyName: "acme",
      extracted: extraction({ roleTitle: "Staff engineer" }),
    });
    expect(buildEchoNames(p, j)).toBe("Ada Byron, Backend Engineer, Staff Engineer, acme");
    expect(buildEchoNames(null, null)).toBe("");
  });
});

describe("summarizeJdForRole", () => {
  it.each([
    [null, ""],
    [jd({ rawText: `  ${"r".repeat(1300)} ` }), "r".repeat(1200)],
    [jd(), ""],
    [jd({ title: "Pasted title" }), "Role: Pasted title"],
    [
      jd({
        companyName: "Initech",
        extracted: extraction({
          roleTitle: "SRE",
          seniority: "Senior",
          requiredSkills: ["Go", "K8s"],
          preferredSkills: ["Rust"],
          responsibilities: ["On-call", "Automation"],
          businessDomain: "Payments",
        }),
      }),
      "Role: SRE (Senior)\nCompany: Initech\nRequired skills: Go, K8s\nPreferred skills: Rust\nResponsibilities: On-call; Automation\nDomain: Payments",
    ],
  ])("case %#", (j, expected) => {
    expect(summarizeJdForRole(j)).toBe(expected);
  });
});

interface Row {
  item: { id: string };
  parentId?: string;
  options?: object;
}

function memoryDeps(seed: {
  profiles?: Profile[];
  evidence?: [string, unknown][];
  stories?: [string | null, unknown][];
}) {
  const table = (rows: Row[]) => ({
    rows,
    get: (id: string) => Promise.resolve(rows.find((r) => r.item.id === id)?.item ?? null),
    list: (parentId?: string) =>
      Promise.resolve(rows.filter((r) => parentId === undefined || r.parentId === parentId).map((r) => r.item)),
    put: vi.fn((item: { id: string }, options?: { parentId?: string }) => {
      const at = rows.findIndex((r) => r.item.id === item.id);
      const row = { item, parentId: options?.parentId, options };
      if (at >= 0) rows[at] = row;
      else rows.push(row);
      return Promise.resolve(item);
    }),
  });
  const profiles = table((seed.profiles ?? []).map((item) => ({ item })));
  const evidence = table((seed.evidence ?? []).map(([parentId, item]) => ({ item: item as { id: string }, parentId })));
  const stories = table(
    (seed.stories ?? []).map(([parentId, item]) => ({
      item: StorySchema.parse(item),
      parentId: parentId ?? undefined,
    })),
  );
  const jds = table([]);
  const embedTexts = vi.fn((texts: string[]) => Promise.resolve(texts.map((t) => (t === "novec" ? [] : [t.length]))));
  const embedText = vi.fn((t: string) => Promise.resolve([t.length]));
  const extractJd = vi.fn(() => Promise.resolve(extraction({ roleTitle: "Platform Lead", seniority: "Staff" })));
  let n = 0;
  const deps = {
    repos: { profiles, evidence, stories, jds },
    embedTexts,
    embedText,
    extractJd,
    newId: () => `id-${String(++n)}`,
  } as unknown as ContextDeps;
  return { deps, profiles, evidence, stories, jds, embedTexts, embedText, extractJd };
}

describe("indexProfileForLive", () => {
  it("embeds only missing evidence in one batch, and stories stored without their parent", async () => {
    const p = profile({
      evidence: [
        { id: "e1", text: "indexed" },
        { id: "e2", text: "  new one " },
        { id: "e3", text: "   " },
        { id: "e4", text: "novec" },
      ],
    });
    const m = memoryDeps({
      profiles: [p],
      evidence: [["p1", { id: "e1", text: "indexed", profileId: "p1" }]],
      stories: [
        ["p1", { id: "s1", profileId: "p1", title: "Done" }],
        [null, { id: "s2", profileId: "p1", title: "Migration", result: "faster" }],
        [null, { id: "s3", profileId: "other", title: "Not mine" }],
      ],
    });
    expect(await indexProfileForLive(m.deps, "p1")).toBe(2);
    expect(m.embedTexts.mock.calls).toEqual([[["new one", "novec"]]]);
    expect(m.evidence.put.mock.calls[0]?.[1]).toEqual({ parentId: "p1", searchText: "new one", embedding: [7] });
    expect(m.stories.put.mock.calls.map((c) => [c[0].id, c[1]])).toEqual([
      ["s2", { parentId: "p1", searchText: "Migration faster", embedding: [16] }],
    ]);
    // A second start embeds only the item that got no vector; the stories are all indexed.
    m.embedTexts.mockClear();
    m.embedText.mockClear();
    expect(await indexProfileForLive(m.deps, "p1")).toBe(0);
    expect([m.embedTexts.mock.calls, m.embedText.mock.calls.length]).toEqual([[[["novec"]]], 0]);
  });

  it("gives 0 for a missing profile and keeps going when embedding fails", async () => {
    const m = memoryDeps({
      profiles: [profile({ evidence: [{ id: "e1", text: "x" }] })],
      stories: [[null, { id: "s2", profileId: "p1", title: "Story" }]],
    });
    expect(await indexProfileForLive(m.deps, "nope")).toBe(0);
    m.embedTexts.mockRejectedValueOnce(new Error("down"));
    expect(await indexProfileForLive(m.deps, "p1")).toBe(1);
  });
});

describe("savePastedJd", () => {
  it("titles the record by its first line and refines it in the background", async () => {
    const m = memoryDeps({});
    const long = "t".repeat(120);
    const rec = await savePastedJd(m.deps, `\n   \n  ${long}  \nbody`);
    expect([rec.title, rec.source, rec.extracted, summarizeJdForRole(rec)]).toEqual([
      "t".repeat(80),
      "paste",
      null,
      `Role: ${"t".repeat(80)}`,
    ]);
    await vi.waitFor(
      () => {
        expect(m.jds.put).toHaveBeenCalledTimes(2);
      },
      { timeout: 30_000 },
    );
    const stored = await m.jds.get(rec.id);
    expect(stored).toMatchObject({ title: "Platform Lead", seniority: "Staff" });
    expect((await savePastedJd(m.deps, "   ")).title).toBe("Pasted JD");
  });
});
