import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { JdExtractionSchema, JdMatchSchema } from "@/ai";
import { repos } from "@/data/entity-repo";
import { ProfileSchema, JdSchema } from "@/data/schemas";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { buildJdRecord, buildMatchRecord, deleteJdWithMatches, matchVerdict, putMatchOfLiveJd } from "./jd-records";

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
});
afterEach(() => {
  removeBridge();
});

describe("matchVerdict", () => {
  it.each([
    [100, "Strong match — lead with your fit."],
    [80, "Strong match — lead with your fit."],
    [79.9, "Good match — close the gaps below."],
    [60, "Good match — close the gaps below."],
    [40, "Partial match — prepare to bridge."],
    [39, "Stretch role — be honest about gaps."],
    [0, "Stretch role — be honest about gaps."],
  ])("%d gives %s", (score, verdict) => {
    expect(matchVerdict(score)).toBe(verdict);
  });
});

describe("buildJdRecord", () => {
  it.each([
    [{ roleTitle: "Staff SRE", seniority: "staff" }, "  Acme  ", "Staff SRE Acme Run the fleet", "Staff SRE", "Acme"],
    [{}, "", "Untitled role  Run the fleet", "Untitled role", ""],
  ])("%j with company %j searches %j", (extraction, company, searchText, title, companyName) => {
    const built = buildJdRecord(JdExtractionSchema.parse(extraction), "  Run the fleet \n", company, "file");
    expect(built.searchText).toBe(searchText);
    expect(built.jd).toMatchObject({ title, companyName, rawText: "Run the fleet", source: "file" });
    expect(JdSchema.parse(built.jd)).toEqual(built.jd);
  });

  it("a match is keyed by profile and JD and searched by title and top topics", () => {
    const jd = buildJdRecord(JdExtractionSchema.parse({ roleTitle: "SRE" }), "text", "", "paste").jd;
    const profile = ProfileSchema.parse({ id: "p1" });
    const { record, searchText } = buildMatchRecord(
      JdMatchSchema.parse({ matchScore: 70, topTopics: ["k8s", "on-call"] }),
      profile,
      jd,
    );
    expect(record).toMatchObject({ id: `m_p1_${jd.id}`, profileId: "p1", jdId: jd.id, matchScore: 70 });
    expect(searchText).toBe("SRE k8s on-call");
  });
});

describe("deleteJdWithMatches", () => {
  it("removes the JD and its matches of every profile, also one the page has not seen", async () => {
    await repos.jds.put({ id: "jd1" });
    await repos.jds.put({ id: "jd2" });
    await repos.jdMatches.put({ id: "m_p1_jd1", profileId: "p1", jdId: "jd1" });
    await repos.jdMatches.put({ id: "m_p2_jd1", profileId: "p2", jdId: "jd1" });
    await repos.jdMatches.put({ id: "m_p1_jd2", profileId: "p1", jdId: "jd2" });

    await deleteJdWithMatches("jd1");

    expect([...native.entities.keys()].sort()).toEqual(["jd2", "m_p1_jd2"]);
  });
});

describe("putMatchOfLiveJd", () => {
  const match = JdMatchSchema.parse({ matchScore: 70 });
  const record = { ...match, id: "m_p1_jd1", profileId: "p1", jdId: "jd1" };

  it("stores the match while its JD is there", async () => {
    await repos.jds.put({ id: "jd1" });
    expect(await putMatchOfLiveJd(record, "t")).toBe(true);
    expect([...native.entities.keys()].sort()).toEqual(["jd1", "m_p1_jd1"]);
  });

  it("stores nothing for a JD already deleted", async () => {
    expect(await putMatchOfLiveJd(record, "t")).toBe(false);
    expect(native.entities.size).toBe(0);
  });

  it("removes the match again when the JD is deleted while the match is being stored", async () => {
    await repos.jds.put({ id: "jd1" });
    const release = native.hold("entity_put");
    const put = putMatchOfLiveJd(record, "t");
    await deleteJdWithMatches("jd1");
    release();
    expect(await put).toBe(false);
    expect(native.entities.size).toBe(0);
  });
});
