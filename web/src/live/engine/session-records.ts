// The stored records of a live run: its session record (written active at the start, completed
// at the end) and the numbered transcript lines under it.

import type { LiveSession } from "@/data/schemas";
import type { LiveEngineDeps, LiveSegment, LiveStartOptions } from "./types";

type RecordDeps = Pick<LiveEngineDeps, "putLiveSession" | "putTranscript" | "newId" | "nowIso" | "debug">;

export interface SessionRecords {
  /** Restarts the line numbering of the next run. */
  restartLines(): void;
  /** Writes the new run's record as active; a failed write leaves the run going. */
  open(options: LiveStartOptions): Promise<void>;
  /** Stores a final transcript line under the current record, if there is one. */
  putLine(segment: LiveSegment, startMs: number): void;
  /**
   * Writes the record as ended; one already ended keeps its end time and its outcome. `failed`
   * marks a start that never became active, so it is not offered as a session to review.
   */
  complete(failed?: boolean): Promise<void>;
  /** Teardown: a record still active is written as ended, without waiting for the write. */
  completeNow(failed?: boolean): void;
}

const errorMessage = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createSessionRecords(deps: RecordDeps): SessionRecords {
  let session: LiveSession | null = null;
  let seq = 0;

  return {
    restartLines() {
      seq = 0;
    },
    async open(options) {
      const built: LiveSession = {
        id: deps.newId(),
        mode: options.mode,
        source: options.source,
        consentConfirmed: options.consentConfirmed,
        status: "active",
        interviewId: options.interviewId ?? null,
        startedAt: deps.nowIso(),
        endedAt: null,
      };
      session = built;
      await deps.putLiveSession(built).catch(() => undefined);
    },
    putLine(segment, startMs) {
      if (!session) return;
      deps
        .putTranscript(
          {
            id: segment.id,
            sessionId: session.id,
            speaker: segment.speaker,
            seq,
            text: segment.text,
            isFinal: true,
            startMs,
            endMs: startMs,
            questionType: null,
            classificationConfidence: null,
          },
          session.id,
        )
        .catch(() => undefined);
      seq++;
    },
    async complete(failed = false) {
      if (!session) return;
      const ended = session.status !== "active";
      const status = ended ? session.status : failed ? "failed" : "completed";
      const done: LiveSession = { ...session, status, endedAt: session.endedAt ?? deps.nowIso() };
      session = done;
      try {
        await deps.putLiveSession(done);
      } catch (e) {
        deps.debug(`[live] could not complete the session record: ${errorMessage(e)}`);
      }
    },
    completeNow(failed = false) {
      // A record left "active" would read as a session that never ended.
      if (session?.status !== "active") return;
      session = { ...session, status: failed ? "failed" : "completed", endedAt: deps.nowIso() };
      deps.putLiveSession(session).catch((e: unknown) => {
        deps.debug(`[live] could not complete the session record: ${errorMessage(e)}`);
      });
    },
  };
}
