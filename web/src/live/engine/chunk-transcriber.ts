// Transcription of the chunked path's speech chunks: silent chunks are skipped, a failed call
// is retried once, and with no language set the first spoken chunk's language is kept for the
// rest of the run.

import { SPEECH_LANGUAGES } from "@/config/languages";
import type { SessionContext } from "./context";
import type { LiveEngineDeps, SttChunk } from "./types";
import { friendlyAnswerError } from "./filters";
import type { RunLifecycle } from "./run-lifecycle";

/** Chunks quieter than this hold no speech and are not sent. */
export const SILENCE_RMS = 0.004;
const RETRY_MS = 400;

type ChunkDeps = Pick<LiveEngineDeps, "transcribeChunk" | "debug">;

export interface ChunkTranscriberOptions {
  run: RunLifecycle;
  readonly context: () => SessionContext | null;
  /** Receives the chunk's text; `complete` is false when the chunk was cut at the length cap. */
  readonly onText: (text: string, startMs: number, complete: boolean) => void;
}

export interface ChunkTranscriber {
  /** Forgets the language detected in the previous run. */
  reset(): void;
  handle(chunk: SttChunk): Promise<void>;
}

export function toLanguageCode(value: string | null | undefined): string | undefined {
  if (!value) return undefined;
  const v = value.trim().toLowerCase();
  if (/^[a-z]{2}$/.test(v)) return v;
  return SPEECH_LANGUAGES.find((l) => l.label.toLowerCase() === v)?.code;
}

const errorMessage = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createChunkTranscriber(
  deps: ChunkDeps,
  { run, context, onText }: ChunkTranscriberOptions,
): ChunkTranscriber {
  let detectedLanguage: string | undefined;

  return {
    reset() {
      detectedLanguage = undefined;
    },
    async handle(chunk) {
      const at = run.epoch;
      if (chunk.rms < SILENCE_RMS) {
        deps.debug(`[live] skipping silent chunk (rms ${chunk.rms.toFixed(5)} < ${String(SILENCE_RMS)}) — no STT call`);
        return;
      }
      const wanted = context()?.language;
      const language = !wanted || wanted === "auto" ? detectedLanguage : wanted;
      let result: { text: string; language?: string };
      try {
        result = await deps.transcribeChunk(chunk.wavBase64, language);
      } catch {
        await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
        if (at !== run.epoch) return;
        try {
          result = await deps.transcribeChunk(chunk.wavBase64, language);
        } catch (e) {
          if (at === run.epoch) run.publish({ error: friendlyAnswerError(errorMessage(e)) });
          return;
        }
      }
      if (at !== run.epoch) return;
      if ((!wanted || wanted === "auto") && detectedLanguage === undefined && result.text.trim() !== "") {
        detectedLanguage = toLanguageCode(result.language);
      }
      onText(result.text, chunk.startMs, chunk.endedBy !== "cap");
    },
  };
}
