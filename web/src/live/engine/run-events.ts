// The native events of a capture run, named by its run id, and their handlers. All eight are
// listened to before the capture starts; a run reset while they are being set up removes the
// ones already in place.

import type { UnlistenFn } from "@/lib/api";
import type { LiveEngineDeps, SttChunk, TranscriptEvent } from "./types";
import type { RunLifecycle } from "./run-lifecycle";

export interface RunEventHandlers {
  chunk(chunk: SttChunk): void;
  level(rms: number): void;
  sttError(text: string): void;
  transcript(event: TranscriptEvent): void;
  stopped(): void;
  reconnecting(attempt: number): void;
  /** The run's input stream is open: the capture runs. */
  capturing(): void;
  /** The run's input device has been lost for a while; it keeps reopening it. */
  deviceLost(): void;
}

/** Listens to the run's events; false when the run was reset meanwhile (nothing stays listening). */
export async function listenToRun(
  deps: Pick<LiveEngineDeps, "listen">,
  run: RunLifecycle,
  at: number,
  on: RunEventHandlers,
): Promise<boolean> {
  const id = run.runId;
  // One at a time, each listen written out so that its name and payload type stay readable.
  const kept = async (subscribing: Promise<UnlistenFn>): Promise<boolean> => {
    const unlisten = await subscribing;
    if (at !== run.epoch) {
      unlisten();
      return false;
    }
    run.keep(unlisten);
    return true;
  };
  return (
    (await kept(
      deps.listen(`stt:${id}:chunk`, (c: SttChunk) => {
        on.chunk(c);
      }),
    )) &&
    (await kept(
      deps.listen(`audio:${id}:level`, (e: { rms: number }) => {
        on.level(e.rms);
      }),
    )) &&
    (await kept(
      deps.listen(`stt:${id}:error`, (text: string) => {
        on.sttError(text);
      }),
    )) &&
    (await kept(
      deps.listen(`stt:${id}:transcript`, (e: TranscriptEvent) => {
        on.transcript(e);
      }),
    )) &&
    (await kept(
      deps.listen(`stt:${id}:stopped`, () => {
        on.stopped();
      }),
    )) &&
    (await kept(
      deps.listen(`stt:${id}:reconnecting`, (n: number | null) => {
        on.reconnecting(typeof n === "number" ? n : 1);
      }),
    )) &&
    (await kept(
      deps.listen(`audio:${id}:capturing`, () => {
        on.capturing();
      }),
    )) &&
    (await kept(
      deps.listen(`audio:${id}:device-lost`, () => {
        on.deviceLost();
      }),
    ))
  );
}
