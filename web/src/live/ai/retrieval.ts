// Retrieval of the candidate's evidence for a question: the question embedded once, evidence
// and stories searched side by side with the hybrid search, merged by score and cut to k. It
// never fails: any failure is logged and gives no hits.

import type { RetrievalHit } from "@/ai";
import { record } from "@/ai/json";
import { embedText } from "@/ai/embed";
import { api, type SearchHit } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { ReadAhead } from "@/lib/read-ahead";
import { apiLog } from "@/ai/api-log";

const str = (value: unknown): string => (typeof value === "string" ? value : "");

function evidenceHit(hit: SearchHit): RetrievalHit {
  return { id: hit.id, text: str(record(hit.data)?.text), source: "cv", score: hit.score };
}

function storyHit(hit: SearchHit): RetrievalHit {
  const data = record(hit.data);
  const text = [data?.title, data?.situation, data?.result]
    .map(str)
    .filter((part) => part !== "")
    .join(" — ");
  return { id: hit.id, text, source: "story", score: hit.score };
}

const logLine = (hit: RetrievalHit) => `[${hit.source} ${hit.score.toFixed(2)}] ${hit.text.slice(0, 100)}`;

/** The best hits for `question`, at most `k`, under `profileId` when given. */
export async function retrieveEvidence(question: string, k = 6, profileId?: string): Promise<RetrievalHit[]> {
  if (!isDesktopShell()) return [];
  const entry = apiLog.begin({ category: "rag", label: "RAG retrieve", request: question });
  try {
    const vector = await embedText(question);
    if (vector.length === 0) {
      entry.ok({ response: "(no embedding / no provider)", meta: { count: 0 } });
      return [];
    }
    const parent = profileId ?? null;
    const [evidence, stories] = await Promise.all([
      api.entities.searchHybrid("evidence", vector, question, k, parent),
      api.entities.searchHybrid("story", vector, question, Math.ceil(k / 2), parent),
    ]);
    // Array.prototype.sort is stable: equal scores keep evidence before stories, in search order.
    const hits = [...evidence.map(evidenceHit), ...stories.map(storyHit)]
      .filter((hit) => hit.text.trim() !== "")
      .sort((a, b) => b.score - a.score)
      .slice(0, k);
    entry.ok({
      response: hits.length === 0 ? "(no matches)" : hits.map(logLine).join("\n"),
      meta: { count: hits.length, topScore: hits[0]?.score ?? 0, profileId: parent },
    });
    return hits;
  } catch (error) {
    entry.fail(error);
    return [];
  }
}

const ahead = new ReadAhead<Promise<RetrievalHit[]>>();
const aheadKey = (question: string, k: number, profileId: string | undefined) =>
  JSON.stringify([question, k, profileId ?? null]);

/**
 * Starts `retrieveEvidence` for a question that may be asked in a moment (a live turn waiting
 * out its quiet time); the next `retrieveEvidenceSafe` with the same arguments within a few
 * seconds takes it instead of starting its own.
 */
export function prepareEvidence(question: string, k = 6, profileId?: string): void {
  const key = aheadKey(question, k, profileId);
  if (ahead.fresh(key) !== null) return;
  const started = retrieveEvidence(question, k, profileId);
  started.catch(() => undefined);
  ahead.hold(started, key);
}

/** `retrieveEvidence`, with any failure turned into no hits. */
export async function retrieveEvidenceSafe(question: string, k = 6, profileId?: string): Promise<RetrievalHit[]> {
  const held = ahead.fresh(aheadKey(question, k, profileId));
  if (held !== null) ahead.drop();
  try {
    return await (held ?? retrieveEvidence(question, k, profileId));
  } catch {
    return [];
  }
}
