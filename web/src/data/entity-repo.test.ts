import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { removeBridge } from "@/test/fake-bridge";
import { entityRepo, getActiveProfile, goalRepo, repos } from "./entity-repo";
import {
  EvidenceItemSchema,
  FlashcardSchema,
  JdMatchSchema,
  ProfileSchema,
  SkillSchema,
  StorySchema,
  TranscriptSegmentSchema,
} from "./schemas";

let native: FakeNative;

beforeEach(() => {
  native = installFakeNative();
  // The native store lists newest created first.
  native.on("entity_list", (a) =>
    [...native.entities.values()]
      .filter((e) => e.kind === a.kind && (a.parentId == null || e.parentId === a.parentId))
      .sort((x, y) => String(y.createdAt).localeCompare(String(x.createdAt))),
  );
});

afterEach(() => {
  removeBridge();
});

describe("schemas", () => {
  it("fills a profile holding only an id with its defaults", () => {
    expect(ProfileSchema.parse({ id: "p1" })).toEqual({
      id: "p1",
      name: "",
      title: "",
      summary: "",
      location: "",
      yearsExperience: 0,
      contact: { email: "", phone: "", links: [] },
      highlights: [],
      weakAreas: [],
      skills: [],
      evidence: [],
      isActive: true,
    });
  });

  it("fills nested defaults of flashcards, stories and transcript segments", () => {
    expect(FlashcardSchema.parse({ id: "f", question: "q" }).sr).toEqual({
      status: "new",
      dueAt: null,
      intervalDays: 0,
      ease: 2.5,
      lastReviewedAt: null,
    });
    // A partial nested record still gets the inner defaults.
    expect(FlashcardSchema.parse({ id: "f", question: "q", sr: { ease: 3 } }).sr.status).toBe("new");
    const story = StorySchema.parse({ id: "s", title: "" });
    expect(story.profileId).toBeNull();
    expect(story.versions).toEqual({ s30: "", s60: "", m2: "" });
    expect(TranscriptSegmentSchema.parse({ id: "t", sessionId: "x", text: "hi" })).toMatchObject({
      speaker: "unknown",
      isFinal: true,
      questionType: null,
      classificationConfidence: null,
    });
  });

  it.each([
    ["skill level", SkillSchema, { name: "go", level: 5 }, { name: "go", level: 6 }],
    ["skill level low", SkillSchema, { name: "go", level: 0 }, { name: "go", level: -1 }],
    [
      "evidence confidence",
      EvidenceItemSchema,
      { id: "e", text: "t", confidence: 1 },
      { id: "e", text: "t", confidence: 1.2 },
    ],
    ["match score", JdMatchSchema, { matchScore: 100 }, { matchScore: 101 }],
    ["story title", StorySchema, { id: "s", title: "" }, { id: "s", title: null }],
    ["number as text", ProfileSchema, { id: "p", yearsExperience: 3 }, { id: "p", yearsExperience: "3" }],
    ["null for a defaulted field", ProfileSchema, { id: "p", name: "a" }, { id: "p", name: null }],
    [
      "one bad list element",
      ProfileSchema,
      { id: "p", skills: [{ name: "a" }] },
      { id: "p", skills: [{ name: "a" }, { level: 1 }] },
    ],
  ] as const)("%s: accepts the bound, rejects beyond it", (_name, schema, good, bad) => {
    expect(schema.safeParse(good).success).toBe(true);
    expect(schema.safeParse(bad).success).toBe(false);
  });

  it("drops keys outside the schema", () => {
    expect(SkillSchema.parse({ name: "a", extra: 1 })).not.toHaveProperty("extra");
  });
});

describe("entityRepo", () => {
  it("writes the validated payload with parent, search text and embedding", async () => {
    const saved = await repos.evidence.put({ id: "e1", text: "Shipped", profileId: "p1", junk: true } as never, {
      parentId: "p1",
      searchText: "Shipped",
      embedding: [0.5, 1],
    });
    expect(saved.confidence).toBe(0.6);
    const [args] = native.calls("entity_put");
    expect(args?.entity).toEqual({
      id: "e1",
      kind: "evidence",
      data: saved,
      parentId: "p1",
      searchText: "Shipped",
      embedding: [0.5, 1],
    });
  });

  it("leaves the embedding out when none is given and sends nothing for an invalid item", async () => {
    await repos.jds.put({ id: "j1" });
    const entity = native.calls("entity_put")[0]?.entity as Record<string, unknown>;
    expect(entity).not.toHaveProperty("embedding");
    expect(entity.parentId).toBeNull();
    expect(entity.searchText).toBeNull();
    await expect(repos.stories.put({ id: "s", title: null } as never)).rejects.toThrow(/title/);
    expect(native.calls("entity_put")).toHaveLength(1);
  });

  it("list drops records that fail the schema, get throws on them", async () => {
    await repos.profiles.put({ id: "good", name: "A" });
    native.entities.set("bad", {
      id: "bad",
      kind: "profile",
      data: { id: "bad", yearsExperience: "ten" },
      parentId: null,
      createdAt: "2030-01-01T00:00:00.000Z",
      updatedAt: "2030-01-01T00:00:00.000Z",
    });
    expect((await repos.profiles.list()).map((p) => p.id)).toEqual(["good"]);
    await expect(repos.profiles.get("bad")).rejects.toThrow();
    expect(await repos.profiles.get("missing")).toBeNull();
    expect((await repos.profiles.get("good"))?.isActive).toBe(true);
  });

  it("search keeps valid hits with their scores in store order", async () => {
    native.on("entity_search", () => [
      { id: "a", kind: "story", data: { id: "a", title: "A" }, score: 0.9 },
      { id: "b", kind: "story", data: { id: "b" }, score: 0.8 },
      { id: "c", kind: "story", data: { id: "c", title: "C" }, score: 0.7 },
    ]);
    const hits = await repos.stories.search([1, 0]);
    expect(hits.map((h) => [h.item.id, h.score])).toEqual([
      ["a", 0.9],
      ["c", 0.7],
    ]);
    expect(native.calls("entity_search")[0]).toEqual({ kind: "story", queryVec: [1, 0], topK: 6 });
  });

  it("command failures pass through unchanged", async () => {
    native.fail("entity_count", { code: "DB", message: "database is locked" });
    await expect(repos.cvs.count()).rejects.toMatchObject({ code: "DB", message: "database is locked" });
  });

  it("outside the shell reads are empty and writes fail", async () => {
    removeBridge();
    const repo = entityRepo("company", repos.companies.schema);
    expect(await repo.get("x")).toBeNull();
    expect(await repo.list()).toEqual([]);
    expect(await repo.count()).toBe(0);
    expect(await repo.search([1])).toEqual([]);
    expect(await goalRepo.list()).toEqual([]);
    await expect(repo.put({ id: "c", name: "n" })).rejects.toMatchObject({ code: "UNKNOWN" });
  });
});

describe("goalRepo", () => {
  it.each([
    ["", "", null],
    ["Staff engineer", "Remote first", "Staff engineer Remote first"],
    ["", "Remote first", "Remote first"],
  ])("role %j and notes %j give search text %j", async (role, companyNotes, searchText) => {
    await goalRepo.put({ id: "g", role, companyNotes, createdAt: "2025-01-01T00:00:00Z" });
    const entity = native.calls("entity_put")[0]?.entity as Record<string, unknown>;
    expect(entity).toMatchObject({ kind: "goal", parentId: null, searchText });
    expect(entity).not.toHaveProperty("embedding");
  });

  it("lists valid goals by createdAt, newest first", async () => {
    await goalRepo.put({ id: "old", createdAt: "2025-01-01T00:00:00Z" });
    await goalRepo.put({ id: "new", createdAt: "2025-03-01T00:00:00Z" });
    await goalRepo.put({ id: "mid", createdAt: "2025-02-01T00:00:00Z" });
    native.entities.set("broken", { id: "broken", kind: "goal", data: { id: "broken" }, parentId: null });
    expect((await goalRepo.list()).map((g) => g.id)).toEqual(["new", "mid", "old"]);
  });
});

describe("getActiveProfile", () => {
  it("prefers an active profile, else the newest, else null", async () => {
    expect(await getActiveProfile()).toBeNull();
    await repos.profiles.put({ id: "older", isActive: false });
    await repos.profiles.put({ id: "newer", isActive: false });
    expect((await getActiveProfile())?.id).toBe("newer");
    await repos.profiles.put({ id: "older", isActive: true });
    expect((await getActiveProfile())?.id).toBe("older");
  });
});
