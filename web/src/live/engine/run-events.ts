// The native events of a capture run, named by its run id, and their handlers. All six are
// listened to before the capture starts; a run reset while they are being set up removes the
// ones already in place.

import { runEvents } from "@/config/events";
import type { LiveEngineDeps, SttChunk, TranscriptEvent } from "./types";
import type { RunLifecycle } from "./run-lifecycle";

export interface RunEventHandlers {
  chunk(chunk: SttChunk): void;
  level(rms: number): void;
  sttError(text: string): void;
  transcript(event: TranscriptEvent): void;
  stopped(): void;
  reconnecting(attempt: number): void;
}

/** Listens to the run's events; false when the run was reset meanwhile (nothing stays listening). */
export async function listenToRun(
  deps: Pick<LiveEngineDeps, "listen">,
  run: RunLifecycle,
  at: number,
  on: RunEventHandlers,
): Promise<boolean> {
  const id = run.runId;
  const handles: [string, (payload: never) => void][] = [
    [
      runEvents.sttChunk(id),
      (c: SttChunk) => {
        on.chunk(c);
      },
    ],
    [
      runEvents.audioLevel(id),
      (e: { rms: number }) => {
        on.level(e.rms);
      },
    ],
    [
      runEvents.sttError(id),
      (text: string) => {
        on.sttError(text);
      },
    ],
    [
      runEvents.sttTranscript(id),
      (e: TranscriptEvent) => {
        on.transcript(e);
      },
    ],
    [
      runEvents.sttStopped(id),
      () => {
        on.stopped();
      },
    ],
    [
      runEvents.sttReconnecting(id),
      (n: unknown) => {
        on.reconnecting(typeof n === "number" ? n : 1);
      },
    ],
  ];
  for (const [name, handler] of handles) {
    const unlisten = await deps.listen(name, handler);
    if (at !== run.epoch) {
      unlisten();
      return false;
    }
    run.keep(unlisten);
  }
  return true;
}
