// Typed repositories over the native entity store: each validates a record against its kind's
// schema before writing it, leaves stored records that fail the schema out of lists and
// searches, and passes the parent, search text and embedding the store indexes. Outside the
// desktop shell reads are empty and writes fail as every facade call does.

import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import type { z } from "@/lib/zod";
import {
  CompanySchema,
  CvSchema,
  EvidenceRecordSchema,
  FlashcardSchema,
  GoalSchema,
  InterviewSchema,
  JdMatchRecordSchema,
  JdSchema,
  LiveSessionSchema,
  ProfileSchema,
  ReportSchema,
  StorySchema,
  TranscriptSegmentSchema,
  WeaknessSchema,
  type Goal,
  type Profile,
} from "./schemas";

export interface PutOptions {
  parentId?: string;
  searchText?: string;
  embedding?: number[];
}

export interface ScoredItem<T> {
  item: T;
  score: number;
}

type IdSchema = z.ZodType<{ id: string }>;

export interface EntityRepo<S extends IdSchema> {
  readonly kind: string;
  readonly schema: S;
  /** Validates and writes `item`; resolves to the validated item. Throws the validation error. */
  put(item: z.input<S>, options?: PutOptions): Promise<z.output<S>>;
  /** The record's payload validated (defaults filled); null when absent; throws when invalid. */
  get(id: string): Promise<z.output<S> | null>;
  /** Valid records of the kind (under `parentId` when given), newest created first. */
  list(parentId?: string): Promise<z.output<S>[]>;
  /** Deletes the record and its direct children. */
  remove(id: string): Promise<void>;
  count(): Promise<number>;
  search(queryVec: number[], topK?: number): Promise<ScoredItem<z.output<S>>[]>;
}

/** The payloads that pass `schema`, in the given order. */
function validOnly<T>(schema: z.ZodType<T>, payloads: unknown[]): T[] {
  const out: T[] = [];
  for (const payload of payloads) {
    const parsed = schema.safeParse(payload);
    if (parsed.success) out.push(parsed.data);
  }
  return out;
}

export function entityRepo<S extends IdSchema>(kind: string, schema: S): EntityRepo<S> {
  type T = z.output<S>;
  return {
    kind,
    schema,
    async put(item, options = {}) {
      const valid = schema.parse(item);
      await api.entities.put({
        id: valid.id,
        kind,
        data: valid,
        parentId: options.parentId ?? null,
        searchText: options.searchText ?? null,
        // Left out, not null: a put without an embedding keeps the stored one.
        ...(options.embedding !== undefined ? { embedding: options.embedding } : {}),
      });
      return valid;
    },
    async get(id) {
      if (!isDesktopShell()) return null;
      const record = await api.entities.get(id);
      if (record === null) return null;
      return schema.parse(record.data);
    },
    async list(parentId) {
      if (!isDesktopShell()) return [];
      const records = await api.entities.list(kind, parentId);
      return validOnly(
        schema,
        records.map((r) => r.data),
      ) as T[];
    },
    async remove(id) {
      await api.entities.delete(id);
    },
    async count() {
      if (!isDesktopShell()) return 0;
      return api.entities.count(kind);
    },
    async search(queryVec, topK = 6) {
      if (!isDesktopShell()) return [];
      const hits = await api.entities.search(kind, queryVec, topK);
      const out: ScoredItem<T>[] = [];
      for (const hit of hits) {
        const parsed = schema.safeParse(hit.data);
        if (parsed.success) out.push({ item: parsed.data, score: hit.score });
      }
      return out;
    },
  };
}

export const repos = {
  profiles: entityRepo("profile", ProfileSchema),
  cvs: entityRepo("cv", CvSchema),
  evidence: entityRepo("evidence", EvidenceRecordSchema),
  jds: entityRepo("jd", JdSchema),
  jdMatches: entityRepo("jd_match", JdMatchRecordSchema),
  stories: entityRepo("story", StorySchema),
  weaknesses: entityRepo("weakness", WeaknessSchema),
  flashcards: entityRepo("flashcard", FlashcardSchema),
  interviews: entityRepo("interview", InterviewSchema),
  companies: entityRepo("company", CompanySchema),
  liveSessions: entityRepo("live_session", LiveSessionSchema),
  transcripts: entityRepo("transcript", TranscriptSegmentSchema),
  reports: entityRepo("report", ReportSchema),
};

/** Goals: searchable by role and notes, listed by their own creation time. */
export const goalRepo = {
  async put(goal: z.input<typeof GoalSchema>): Promise<Goal> {
    const valid = GoalSchema.parse(goal);
    const searchText = [valid.role, valid.companyNotes].filter((t) => t !== "").join(" ");
    await api.entities.put({
      id: valid.id,
      kind: "goal",
      data: valid,
      parentId: null,
      searchText: searchText === "" ? null : searchText,
    });
    return valid;
  },
  async list(): Promise<Goal[]> {
    if (!isDesktopShell()) return [];
    const records = await api.entities.list("goal");
    const goals = validOnly(
      GoalSchema,
      records.map((r) => r.data),
    );
    // Plain code-unit comparison of the ISO texts, newest first.
    return goals.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
  },
  async remove(id: string): Promise<void> {
    await api.entities.delete(id);
  },
};

/** The newest active profile, else the newest profile, else null. */
export async function getActiveProfile(): Promise<Profile | null> {
  const profiles = await repos.profiles.list();
  return profiles.find((p) => p.isActive) ?? profiles[0] ?? null;
}
