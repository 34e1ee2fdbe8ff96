// The candidate profile's records: building a profile from a CV extraction, importing it with
// its CV text, evidence index and story seeds, saving edits with only the changed evidence
// re-embedded, and deleting a profile with everything that hangs on it.

import type { CvExtraction } from "@/ai";
import { embedText } from "@/ai/embed";
import { repos } from "@/data/entity-repo";
import { StorySchema, type Cv, type EvidenceItem, type Profile, type Story } from "@/data/schemas";
import { clamp, newId } from "@/lib/utils";
import type { ParsedDocument } from "./document";

export interface ParsedFile extends ParsedDocument {
  fileName: string;
}

export type StoryCandidate = CvExtraction["storyCandidates"][number];

const joined = (parts: string[], separator: string) => parts.filter((p) => p !== "").join(separator);

/** A new active profile from the extraction, every evidence item under a new id. */
export function profileFromExtraction(extraction: CvExtraction): Profile {
  const { profile } = extraction;
  return {
    id: newId(),
    name: profile.name,
    title: profile.title,
    summary: profile.summary,
    location: profile.location,
    yearsExperience: Math.max(0, profile.yearsExperience),
    contact: { email: "", phone: "", links: [] },
    highlights: [...profile.highlights],
    weakAreas: [...profile.weakAreas],
    skills: extraction.skills.map((s) => ({
      name: s.name,
      category: s.category,
      level: clamp(s.level, 0, 5),
      years: Math.max(0, s.years),
    })),
    evidence: extraction.evidence.map((e) => ({
      id: newId(),
      kind: e.kind,
      text: e.text,
      tags: [...e.tags],
      company: e.company,
      timeRange: e.timeRange,
      metricValue: e.metricValue,
      confidence: clamp(e.confidence, 0, 1),
    })),
    isActive: true,
  };
}

function cvRecordFromParsed(parsed: ParsedFile, profileId: string): Cv {
  return {
    id: newId(),
    profileId,
    fileName: parsed.fileName,
    docType: parsed.docType,
    rawText: parsed.rawText,
    charCount: parsed.charCount,
  };
}

/** Stores the profile; an active one first clears the flag on every other profile. */
async function saveProfile(profile: Profile): Promise<Profile> {
  if (profile.isActive) {
    for (const other of await repos.profiles.list()) {
      if (other.id !== profile.id && other.isActive) await repos.profiles.put({ ...other, isActive: false });
    }
  }
  return repos.profiles.put(profile);
}

/** The embedding of the item's trimmed text; null when there is nothing to store. */
async function evidenceEmbedding(item: EvidenceItem): Promise<number[] | null> {
  const text = item.text.trim();
  if (text === "") return null;
  const vector = await embedText(text);
  return vector.length === 0 ? null : vector;
}

function putEvidence(item: EvidenceItem, profileId: string, embedding: number[]) {
  return repos.evidence.put({ ...item, profileId }, { parentId: profileId, searchText: item.text.trim(), embedding });
}

/** Embeds the item and stores its evidence record; an empty text or vector stores nothing. */
async function indexEvidenceItem(item: EvidenceItem, profileId: string): Promise<void> {
  const embedding = await evidenceEmbedding(item);
  if (embedding !== null) await putEvidence(item, profileId, embedding);
}

async function removeQuietly(id: string): Promise<void> {
  try {
    await repos.evidence.remove(id);
  } catch {
    // One record that cannot go does not stop the others.
  }
}

async function removeEvidenceRecords(ids: readonly string[]): Promise<void> {
  for (const id of ids) await removeQuietly(id);
}

/** Removes the evidence records of every other profile, so retrieval finds this CV's alone. */
async function dropOtherProfilesEvidence(profileId: string): Promise<void> {
  for (const other of await repos.profiles.list()) {
    if (other.id === profileId) continue;
    const records = await repos.evidence.list(other.id);
    await removeEvidenceRecords(records.map((r) => r.id));
  }
}

export function storySeedsFromCandidates(candidates: readonly StoryCandidate[], profileId: string): Story[] {
  return candidates
    .filter((c) => c.title.trim() !== "" || c.seedText.trim() !== "")
    .map((c) =>
      // Every other field takes the schema's empty default.
      StorySchema.parse({
        id: newId(),
        profileId,
        title: c.title.trim() === "" ? "Untitled story" : c.title.trim(),
        category: c.category === "" ? "project" : c.category,
        situation: c.seedText.trim(),
      }),
    );
}

async function storeSeed(story: Story, profileId: string): Promise<void> {
  const searchText = joined([story.title, story.situation], " ").trim();
  const embedding = searchText === "" ? [] : await embedText(searchText);
  const embedded = embedding.length > 0;
  await repos.stories.put(story, {
    searchText,
    ...(embedded ? { embedding, parentId: profileId } : {}),
  });
}

export interface ImportOptions {
  /**
   * Called once the embeddings are in, right before the first write: what it throws ends the
   * import with nothing stored.
   */
  mayStore?: () => void;
  /**
   * Aborted before the first write: the import ends with its reason, nothing stored. Aborted
   * later: the story seeds not stored yet are left out, and the import ends at once.
   */
  signal?: AbortSignal;
}

/** What an aborted signal ends the work with: its reason, which is an Error here. */
const abortReason = (signal: AbortSignal): Error =>
  signal.reason instanceof Error ? signal.reason : new Error("The CV import was stopped.");

function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted === true) throw abortReason(signal);
}

/** `work`, or the signal's reason as soon as it is aborted, whichever comes first. */
function untilAborted<T>(work: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (signal === undefined) return work;
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => {
      reject(abortReason(signal));
    };
    if (signal.aborted) onAbort();
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(resolve, reject).finally(() => {
      signal.removeEventListener("abort", onAbort);
    });
  });
}

/**
 * Stores an extracted profile as the active one with its CV record, evidence index and story
 * seeds. Every evidence embedding is computed before anything is written, so a provider
 * failure leaves the store as it was instead of a half-built index.
 */
export async function importProfile(
  profile: Profile,
  parsed: ParsedFile,
  candidates: readonly StoryCandidate[] = [],
  { mayStore, signal }: ImportOptions = {},
): Promise<Profile> {
  const embeddings: (number[] | null)[] = [];
  for (const item of profile.evidence) {
    throwIfAborted(signal);
    embeddings.push(await untilAborted(evidenceEmbedding(item), signal));
  }

  throwIfAborted(signal);
  mayStore?.();
  const stored = await saveProfile(profile);
  await dropOtherProfilesEvidence(stored.id);
  await repos.cvs.put(cvRecordFromParsed(parsed, stored.id));
  for (const [i, item] of stored.evidence.entries()) {
    const embedding = embeddings[i];
    if (embedding != null) await putEvidence(item, stored.id, embedding);
  }
  for (const story of storySeedsFromCandidates(candidates, stored.id)) {
    if (signal?.aborted === true) break;
    try {
      await untilAborted(storeSeed(story, stored.id), signal);
    } catch {
      // A seed that cannot be embedded or stored is skipped; the import goes on.
    }
  }
  return stored;
}

/** Evidence ids → the trimmed text last embedded for them. */
export type EmbeddedTexts = ReadonlyMap<string, string>;

export function embeddedTextsOf(profile: Profile): Map<string, string> {
  return new Map(profile.evidence.map((e) => [e.id, e.text.trim()]));
}

/** Which items need a new embedding and which records have lost their item. */
export function evidenceChanges(evidence: readonly EvidenceItem[], embedded: EmbeddedTexts) {
  const reembedIds = evidence
    .filter((e) => {
      const text = e.text.trim();
      return text !== "" && text !== embedded.get(e.id);
    })
    .map((e) => e.id);
  const present = new Set(evidence.map((e) => e.id));
  const removedIds = [...embedded.keys()].filter((id) => !present.has(id));
  return { reembedIds, removedIds };
}

/**
 * Saves the edited profile, drops removed items' records and re-embeds the changed ones. The
 * profile keeps the active flag of its stored row, not the one it was loaded with: a CV import
 * that ended meanwhile has made its own profile the active one.
 */
export async function saveProfileEdits(
  profile: Profile,
  reembedIds: readonly string[],
  removedIds: readonly string[] = [],
): Promise<Profile> {
  const row = await repos.profiles.get(profile.id);
  const stored = await saveProfile({ ...profile, isActive: row?.isActive ?? profile.isActive });
  await removeEvidenceRecords(removedIds);
  const wanted = new Set(reembedIds);
  for (const item of stored.evidence) {
    if (wanted.has(item.id)) await indexEvidenceItem(item, stored.id);
  }
  return stored;
}

async function removeAll(remove: (id: string) => Promise<void>, ids: Iterable<string>): Promise<void> {
  for (const id of ids) {
    try {
      await remove(id);
    } catch {
      // Each removal stands on its own.
    }
  }
}

/**
 * Deletes the profile with its evidence, CV records, stories and matches; when no remaining
 * profile is active afterwards, the newest one becomes active. A failed list stops the delete.
 */
export async function deleteProfileCascade(profileId: string): Promise<void> {
  const byParent = await repos.evidence.list(profileId);
  const byField = (await repos.evidence.list()).filter((e) => e.profileId === profileId);
  await removeAll((id) => repos.evidence.remove(id), new Set([...byParent, ...byField].map((e) => e.id)));
  const owned = (list: { id: string; profileId: string | null }[]) =>
    list.filter((r) => r.profileId === profileId).map((r) => r.id);
  await removeAll((id) => repos.cvs.remove(id), owned(await repos.cvs.list()));
  await removeAll((id) => repos.stories.remove(id), owned(await repos.stories.list()));
  await removeAll((id) => repos.jdMatches.remove(id), owned(await repos.jdMatches.list()));
  await removeAll((id) => repos.profiles.remove(id), [profileId]);
  const remaining = await repos.profiles.list();
  const first = remaining[0];
  if (first !== undefined && !remaining.some((p) => p.isActive)) await saveProfile({ ...first, isActive: true });
}
