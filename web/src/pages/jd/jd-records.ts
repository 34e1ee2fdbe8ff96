// The records of the JD Analyzer: an analysed job description, its match against a profile,
// and the delete of a job description with every match that points at it.

import { repos } from "@/data/entity-repo";
import type { Jd, JdExtraction, JdMatch, JdMatchRecord, Profile } from "@/data/schemas";
import { newId } from "@/lib/utils";

export type JdSource = "paste" | "file";

/** The "jd" record and its search text: title, company and text joined by single spaces. */
export function buildJdRecord(extraction: JdExtraction, text: string, company: string, source: JdSource) {
  const jd: Jd = {
    id: newId(),
    title: extraction.roleTitle === "" ? "Untitled role" : extraction.roleTitle,
    companyName: company.trim(),
    seniority: extraction.seniority,
    rawText: text.trim(),
    source,
    extracted: extraction,
  };
  return { jd, searchText: [jd.title, jd.companyName, jd.rawText].join(" ") };
}

const matchId = (profileId: string, jdId: string) => `m_${profileId}_${jdId}`;

/** The match record (one per profile and JD) and its search text. */
export function buildMatchRecord(match: JdMatch, profile: Profile, jd: Jd) {
  const record: JdMatchRecord = { ...match, id: matchId(profile.id, jd.id), profileId: profile.id, jdId: jd.id };
  return { record, searchText: [jd.title, ...match.topTopics].join(" ") };
}

export function matchVerdict(score: number): string {
  if (score >= 80) return "Strong match — lead with your fit.";
  if (score >= 60) return "Good match — close the gaps below.";
  if (score >= 40) return "Partial match — prepare to bridge.";
  return "Stretch role — be honest about gaps.";
}

/**
 * Stores a match unless its JD was deleted while the match ran; a match put in the meantime of
 * a delete is removed again, so no match outlives its JD. Resolves with whether it was kept.
 */
export async function putMatchOfLiveJd(record: JdMatchRecord, searchText: string): Promise<boolean> {
  if ((await repos.jds.get(record.jdId)) === null) return false;
  await repos.jdMatches.put(record, { searchText });
  if ((await repos.jds.get(record.jdId)) !== null) return true;
  await repos.jdMatches.remove(record.id);
  return false;
}

/**
 * Removes every match of the JD, then the JD. The matches are listed from the store at this
 * moment rather than taken from the page's cache, which can miss a match made since.
 */
export async function deleteJdWithMatches(jdId: string): Promise<void> {
  const matches = (await repos.jdMatches.list()).filter((m) => m.jdId === jdId);
  await Promise.all(matches.map((m) => repos.jdMatches.remove(m.id)));
  await repos.jds.remove(jdId);
}
