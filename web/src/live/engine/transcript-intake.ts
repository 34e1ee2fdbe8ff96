// The intake of final transcript lines from either path: prompt-echo hallucinations, repeated
// real-time items and echoes of the last answer are dropped; each line becomes a segment (with
// a speaker tag when diarizing) and a stored line, and then goes to the pending push-to-answer
// question or to the turn segmenter. Real-time partials build the live caption.

import type { StoreApi } from "zustand/vanilla";
import type { AudioSource, LiveEngineDeps, LiveSegment, LiveState, TranscriptEvent } from "./types";
import { isPromptEchoHallucination } from "./filters";
import type { RunLifecycle } from "./run-lifecycle";
import { createTurnSegmenter, type TurnSegmenter } from "./segmenter";
import type { SessionRecords } from "./session-records";
import type { SttMode } from "./stt-path";

const MAX_SEGMENTS = 200;
const MAX_SEEN_IDS = 1000;
/** An interviewer pause longer than this, when diarizing, switches the speaker tag. */
const SPEAKER_SWITCH_MS = 8000;

type IntakeDeps = Pick<
  LiveEngineDeps,
  "settings" | "log" | "newId" | "nowIso" | "now" | "onTurn" | "onPendingQuestion" | "onQuietTime"
>;

export interface TranscriptIntakeOptions {
  store: StoreApi<LiveState>;
  run: RunLifecycle;
  records: SessionRecords;
  readonly audioSource: () => AudioSource;
}

export interface TranscriptIntake {
  /** Forgets the previous run's caption and last answer. */
  prepare(): void;
  /** The transcription prompt and names a hallucinated line would echo. */
  setEchoFilter(prompt: string | null, names: string | null): void;
  /** Opens the run's intake: no item seen yet, the first speaker. */
  open(): void;
  /** A new turn segmenter for the run's path. */
  startTurns(mode: SttMode): void;
  setTurnPath(mode: SttMode): void;
  disposeTurns(): void;
  /** A final line; `itemId` names a real-time item, `complete` is false for a line cut at the cap. */
  line(raw: string, startMs: number, itemId?: string, complete?: boolean): void;
  /** A real-time transcript event, partial or final. */
  realtime(event: TranscriptEvent): void;
  /** See `LiveEngine.takeCaption`. */
  takeCaption(): string;
  setLastAnswer(text: string): void;
}

export function createTranscriptIntake(
  deps: IntakeDeps,
  { store, run, records, audioSource }: TranscriptIntakeOptions,
): TranscriptIntake {
  let sttPrompt: string | null = null;
  let echoNames: string | null = null;
  let seenIds = new Set<string>();
  let partialItem: string | null = null;
  let partialBuffer = "";
  let lastInterviewerAt = 0;
  let speaker = 1;
  let lastAnswer = "";
  let segmenter: TurnSegmenter | null = null;

  const line = (raw: string, startMs: number, itemId?: string, complete = true) => {
    const text = raw.trim();
    if (!text) return;
    if (isPromptEchoHallucination(text, sttPrompt, echoNames)) {
      deps.log({ category: "stt", label: "Dropped prompt-echo hallucination", response: text, status: "ok" });
      return;
    }
    if (itemId !== undefined) {
      if (seenIds.has(itemId)) return;
      seenIds.add(itemId);
      if (seenIds.size > MAX_SEEN_IDS) seenIds = new Set([itemId]);
    }
    const who = audioSource() === "microphone" ? "candidate" : "interviewer";
    const segment: LiveSegment = {
      id: deps.newId(),
      text,
      at: deps.nowIso(),
      speaker: who,
      isQuestion: /[?？¿]/.test(text),
    };
    if (who === "interviewer" && deps.settings().diarization) {
      const now = deps.now();
      if (lastInterviewerAt !== 0 && now - lastInterviewerAt > SPEAKER_SWITCH_MS) speaker = speaker === 1 ? 2 : 1;
      lastInterviewerAt = now;
      segment.speakerTag = `Speaker ${String(speaker)}`;
    }
    run.publish({ segments: [...store.getState().segments, segment].slice(-MAX_SEGMENTS) });
    records.putLine(segment, startMs);
    const lower = text.toLowerCase();
    if (lastAnswer.length > 24 && text.length > 12) {
      if (lastAnswer.toLowerCase().includes(lower.slice(0, Math.min(40, text.length)))) return;
    }
    if (deps.settings().pushToAnswer && run.running) {
      const pending = `${store.getState().pendingQuestion} ${text}`.replace(/\s+/g, " ").trim();
      run.publish({ pendingQuestion: pending });
      deps.onPendingQuestion?.(pending);
      return;
    }
    segmenter?.push(text, { complete });
  };

  return {
    prepare() {
      partialItem = null;
      partialBuffer = "";
      lastAnswer = "";
    },
    setEchoFilter(prompt, names) {
      sttPrompt = prompt;
      echoNames = names;
    },
    open() {
      seenIds = new Set();
      lastInterviewerAt = 0;
      speaker = 1;
    },
    startTurns(mode) {
      segmenter?.dispose();
      segmenter = createTurnSegmenter({
        onTurn: (text) => deps.onTurn?.(text),
        onQuietTime: (text, ms) => deps.onQuietTime?.(text, ms),
        now: () => deps.now(),
      });
      segmenter.setPath(mode);
    },
    setTurnPath(mode) {
      segmenter?.setPath(mode);
    },
    disposeTurns() {
      segmenter?.dispose();
      segmenter = null;
    },
    line,
    realtime(event) {
      if (!event.final) {
        if (event.itemId !== partialItem) {
          partialItem = event.itemId;
          partialBuffer = "";
        }
        partialBuffer += event.text;
        run.publish({ liveCaption: partialBuffer });
        return;
      }
      partialItem = null;
      partialBuffer = "";
      run.publish({ liveCaption: "" });
      deps.log({
        category: "stt",
        label: "Realtime transcript",
        response: event.text,
        status: "ok",
        meta: { itemId: event.itemId },
      });
      line(event.text, 0, event.itemId);
    },
    takeCaption() {
      const text = partialBuffer.trim();
      if (partialItem !== null) seenIds.add(partialItem);
      partialItem = null;
      partialBuffer = "";
      run.publish({ liveCaption: "" });
      return text;
    },
    setLastAnswer(text) {
      lastAnswer = text;
    },
  };
}
