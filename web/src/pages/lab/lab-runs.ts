// The Lab's runs through the live answer pipeline: the answer-quality eval (answer, retrieve,
// score) and the replay of a session's interviewer questions. One question at a time, each
// with its own abort controller; Stop aborts the current one and adds no row for it.

import { scoreAnswer } from "@/ai";
import { getActiveProfile } from "@/data/entity-repo";
import type { LiveSession, TranscriptSegment } from "@/data/schemas";
import { downloadTextFile } from "@/lib/download";
import { generateLiveAnswer, retrieveEvidence, type LiveAnswerResult } from "@/live/ai";

export const DEFAULT_EVAL_QUESTIONS = [
  "Tell me about a time you handled a production incident.",
  "How would you design a rate limiter?",
  "What's your experience with Kafka?",
  "Why do you want to leave your current role?",
].join("\n");

const REPLAY_LIMIT = 30;

export type Grounding = LiveAnswerResult["grounding"];

export interface EvalRow {
  question: string;
  answer: string;
  grounding?: Grounding;
  avg: number;
  feedback: string;
}

export interface ReplayRow {
  question: string;
  answer: string;
  grounding?: Grounding;
}

/** One live answer, streamed to its end; the collected pieces when the final text is empty. */
async function answerOnce(
  question: string,
  profileId: string | undefined,
  signal: AbortSignal,
): Promise<LiveAnswerResult> {
  let collected = "";
  const result = await generateLiveAnswer(
    question,
    (piece) => {
      collected += piece;
    },
    { ...(profileId !== undefined ? { profileId } : {}), signal },
  );
  return { ...result, text: result.text !== "" ? result.text : collected };
}

/** A run's stop flag and the controller of its current question. */
export class LabRun {
  private stopRequested = false;
  private controller: AbortController | null = null;

  isStopped(): boolean {
    return this.stopRequested;
  }

  /** A fresh controller for the next question. */
  next(): AbortSignal {
    this.controller = new AbortController();
    return this.controller.signal;
  }

  stop(): void {
    this.stopRequested = true;
    this.controller?.abort();
  }
}

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message !== "" ? error.message : fallback;

export function questionLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

function mean(values: number[]): number {
  return values.length === 0 ? 0 : values.reduce((a, b) => a + b, 0) / values.length;
}

async function activeProfileId(): Promise<string | undefined> {
  return (await getActiveProfile())?.id;
}

/** Runs the eval; `onRows` gets the rows so far after each question. Outer failures reject. */
export async function runEval(
  questions: readonly string[],
  run: LabRun,
  onRows: (rows: EvalRow[]) => void,
): Promise<void> {
  const profileId = await activeProfileId();
  const rows: EvalRow[] = [];
  for (const question of questions) {
    if (run.isStopped()) return;
    try {
      const answer = await answerOnce(question, profileId, run.next());
      if (run.isStopped()) return;
      const hits = await retrieveEvidence(question, 6, profileId);
      const score = await scoreAnswer(question, answer.text, hits.map((h) => h.text).join("\n"));
      rows.push({
        question,
        answer: answer.text,
        grounding: answer.grounding,
        avg: mean(Object.values(score.scores)),
        feedback: score.feedback,
      });
    } catch (error) {
      if (run.isStopped()) return;
      rows.push({ question, answer: "", avg: 0, feedback: messageOf(error, "Failed") });
    }
    onRows([...rows]);
  }
}

/** The session's interviewer questions with text, by sequence, at most the first 30. */
export function replayQuestions(segments: readonly TranscriptSegment[]): TranscriptSegment[] {
  return segments
    .filter((s) => s.speaker === "interviewer" && s.text.trim() !== "")
    .sort((a, b) => a.seq - b.seq)
    .slice(0, REPLAY_LIMIT);
}

export async function runReplay(
  questions: readonly TranscriptSegment[],
  run: LabRun,
  onRows: (rows: ReplayRow[]) => void,
): Promise<void> {
  const profileId = await activeProfileId();
  const rows: ReplayRow[] = [];
  for (const segment of questions) {
    if (run.isStopped()) return;
    try {
      const answer = await answerOnce(segment.text, profileId, run.next());
      if (run.isStopped()) return;
      rows.push({ question: segment.text, answer: answer.text, grounding: answer.grounding });
    } catch (error) {
      if (run.isStopped()) return;
      rows.push({ question: segment.text, answer: messageOf(error, "Failed") });
    }
    onRows([...rows]);
  }
}

export function sessionExportText(session: LiveSession, segments: readonly TranscriptSegment[]): string {
  return JSON.stringify({ session, segments }, null, 2);
}

/** Saves the session as "session-{id}.json" through the web view's download. */
export function exportSession(session: LiveSession, segments: readonly TranscriptSegment[]): void {
  downloadTextFile(`session-${session.id}.json`, sessionExportText(session, segments), "application/json");
}
