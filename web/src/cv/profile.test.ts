import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CvExtractionSchema } from "@/ai";
import { repos } from "@/data/entity-repo";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import type { ProxyService } from "@/test/proxy-service";
import {
  deleteProfileCascade,
  embeddedTextsOf,
  evidenceChanges,
  importProfile,
  profileFromExtraction,
  saveProfileEdits,
  storySeedsFromCandidates,
  type ParsedFile,
} from "./profile";

let native: FakeNative;
let service: ProxyService;
let embedded: string[];

beforeEach(() => {
  ({ native, service } = installPageEnv());
  embedded = [];
  service.embed = (texts) => {
    embedded.push(...texts);
    return texts.map((t) => [t.length, 1]);
  };
});
afterEach(() => {
  removeBridge();
});

const parsed = (rawText: string): ParsedFile => ({
  fileName: "cv.txt",
  docType: "txt",
  rawText,
  charCount: rawText.length,
});

function extracted(name: string, evidence: string[], stories: { title: string; seedText: string }[] = []) {
  return profileFromExtraction(
    CvExtractionSchema.parse({
      profile: { name, yearsExperience: -3 },
      skills: [{ name: "Go", level: 5, years: -1 }],
      evidence: evidence.map((text) => ({ text })),
      storyCandidates: stories,
    }),
  );
}

const kinds = (kind: string) => [...native.entities.values()].filter((e) => e.kind === kind);
const data = (kind: string) => kinds(kind).map((e) => e.data as Record<string, unknown>);

describe("profileFromExtraction and story seeds", () => {
  it("raises negative years to 0 and gives every item a new id", () => {
    const profile = extracted("Jane", ["a", "b"]);
    expect(profile.yearsExperience).toBe(0);
    expect(profile.skills).toEqual([{ name: "Go", category: "soft", level: 5, years: 0 }]);
    expect(new Set(profile.evidence.map((e) => e.id)).size).toBe(2);
    expect(profile.isActive).toBe(true);
  });

  it("drops blank candidates and names a seed-only one", () => {
    const seeds = storySeedsFromCandidates(
      [
        { title: " ", category: "", seedText: "  " },
        { title: "", category: "", seedText: " Migrated billing " },
        { title: " Kafka ", category: "leadership", seedText: "" },
      ],
      "p1",
    );
    expect(seeds.map((s) => [s.title, s.category, s.situation, s.profileId])).toEqual([
      ["Untitled story", "project", "Migrated billing", "p1"],
      ["Kafka", "leadership", "", "p1"],
    ]);
  });
});

describe("importProfile", () => {
  it("a second import leaves the old profile inactive with its CV, stories and matches, without its evidence", async () => {
    const first = await importProfile(extracted("Old", ["Old win", ""]), parsed("old cv text"), [
      { title: "Old story", category: "project", seedText: "s" },
    ]);
    await repos.jdMatches.put({ id: `m_${first.id}_jd1`, profileId: first.id, jdId: "jd1" });
    expect(data("evidence").map((e) => e.text)).toEqual(["Old win"]); // the empty item gets no record

    const second = await importProfile(extracted("New", ["New win"]), parsed("new cv text"));

    const profiles: unknown = Object.fromEntries(data("profile").map((p) => [p.name, p.isActive]));
    expect(profiles).toEqual({ Old: false, New: true });
    expect(data("evidence").map((e) => [e.text, e.profileId])).toEqual([["New win", second.id]]);
    expect(kinds("evidence")[0]?.parentId).toBe(second.id);
    expect(
      data("cv")
        .map((c) => c.profileId)
        .sort(),
    ).toEqual([first.id, second.id].sort());
    expect(data("story").map((s) => s.profileId)).toEqual([first.id]);
    expect(data("jd_match")).toHaveLength(1);
  });

  it("stores nothing when the embedder fails on the third item", async () => {
    await importProfile(extracted("Old", ["Old win"]), parsed("old cv text"));
    const before: unknown = structuredClone([...native.entities.entries()]);
    service.embed = (texts) => {
      if (texts.includes("third")) throw new Error("embedding service down");
      return texts.map(() => [1]);
    };

    await expect(
      importProfile(extracted("New", ["first", "second", "third", "fourth"]), parsed("new cv text")),
    ).rejects.toThrow();

    expect([...native.entities.entries()]).toEqual(before);
  });

  it("stores a seed under the profile with its embedding, title and situation as search text", async () => {
    const profile = await importProfile(extracted("Jane", []), parsed("cv"), [
      { title: "Kafka", category: "project", seedText: "Lagging consumers" },
    ]);
    const put = native
      .calls("entity_put")
      .map((c) => c.entity as Record<string, unknown>)
      .find((e) => e.kind === "story");
    expect([put?.searchText, put?.embedding, put?.parentId]).toEqual(["Kafka Lagging consumers", [23, 1], profile.id]);
  });
});

describe("saveProfileEdits", () => {
  it("re-embeds only changed or new items and removes deleted ones", async () => {
    const profile = await importProfile(extracted("Jane", ["keep", "edit me", "drop me"]), parsed("cv"));
    const last = embeddedTextsOf(profile);
    const [keep, edit, drop] = profile.evidence;
    if (keep === undefined || edit === undefined || drop === undefined) throw new Error("fixture");
    const working = {
      ...profile,
      evidence: [
        { ...keep, company: "Acme" },
        { ...edit, text: " edited " },
        {
          id: "new1",
          kind: "achievement",
          text: "brand new",
          tags: [],
          company: "",
          timeRange: "",
          metricValue: "",
          confidence: 0.6,
        },
      ],
    };
    const changes = evidenceChanges(working.evidence, last);
    expect(changes).toEqual({ reembedIds: [edit.id, "new1"], removedIds: [drop.id] });
    embedded = [];

    await saveProfileEdits(working, changes.reembedIds, changes.removedIds);

    expect(embedded).toEqual(["edited", "brand new"]);
    expect(
      data("evidence")
        .map((e) => e.text)
        .sort(),
    ).toEqual([" edited ", "brand new", "keep"]);
    expect(data("profile")[0]?.evidence).toHaveLength(3);
  });

  it("keeps the stored active flag: a profile loaded before an import ended stays inactive beside the new one", async () => {
    const shown = await importProfile(extracted("Old", ["old win"]), parsed("old cv"));
    const imported = await importProfile(extracted("New", ["new win"]), parsed("new cv"));
    // Saved from the copy loaded while it was the active one.
    await saveProfileEdits({ ...shown, name: "Old, edited" }, []);
    const profiles = data("profile").map((p) => [p.name, p.isActive]);
    expect(profiles.sort()).toEqual([
      ["New", true],
      ["Old, edited", false],
    ]);
    expect((await repos.evidence.list(imported.id)).map((e) => e.text)).toEqual(["new win"]);
  });

  it("an item edited to empty is neither re-embedded nor removed", () => {
    expect(
      evidenceChanges(
        [{ id: "e1", kind: "", text: "  ", tags: [], company: "", timeRange: "", metricValue: "", confidence: 1 }],
        new Map([["e1", "old"]]),
      ),
    ).toEqual({
      reembedIds: [],
      removedIds: [],
    });
  });
});

describe("deleteProfileCascade", () => {
  it("removes the profile's records and re-activates the newest remaining profile", async () => {
    const oldest = await importProfile(extracted("Oldest", ["o"]), parsed("cv one"));
    const middle = await importProfile(extracted("Middle", ["m"]), parsed("cv two"));
    const newest = await importProfile(extracted("Newest", ["n"]), parsed("cv three"), [
      { title: "Story", category: "project", seedText: "x" },
    ]);
    await repos.jdMatches.put({ id: `m_${newest.id}_jd`, profileId: newest.id, jdId: "jd" });
    await repos.jdMatches.put({ id: `m_${oldest.id}_jd`, profileId: oldest.id, jdId: "jd" });

    await deleteProfileCascade(newest.id);

    expect((await repos.profiles.list()).map((p) => [p.name, p.isActive])).toEqual([
      ["Middle", true],
      ["Oldest", false],
    ]);
    expect(data("evidence")).toEqual([]);
    expect(
      data("cv")
        .map((c) => c.profileId)
        .sort(),
    ).toEqual([oldest.id, middle.id].sort());
    expect(data("story")).toEqual([]);
    expect(data("jd_match").map((m) => m.profileId)).toEqual([oldest.id]);
  });

  it("a failed list stops the delete with its error", async () => {
    const profile = await importProfile(extracted("Jane", ["x"]), parsed("cv"));
    native.fail("entity_list", { code: "DB", message: "db: locked" });
    await expect(deleteProfileCascade(profile.id)).rejects.toMatchObject({ code: "DB" });
    expect(data("profile")).toHaveLength(1);
  });
});
