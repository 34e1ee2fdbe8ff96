// The transcription path of a run: real-time when the settings allow it, else chunked. A
// real-time run falls back to chunked once, for good: when its start is refused, when the
// native side reports an error or a stop, or when its watchdog sees audio but no transcript.
// A chunked run ends on its own only with an error: the capture has then ended, and it starts
// again (chunked, on the same run id) only when asked to. The run id stays the same across the
// fall-back, so the old real-time run's last events (an error, its stopped) reach the same
// listeners: until its stopped event they are its, not the new capture's.

import { SETTINGS } from "@/settings/settings-keys";
import type { AudioSource, LiveEngineDeps, LiveSettings, SttEngine } from "./types";
import type { RunLifecycle } from "./run-lifecycle";

export type SttMode = "realtime" | "chunked";
export interface RealtimeCredentials {
  baseUrl: string;
  token: string;
  version?: string;
}

export const FALLBACK_MESSAGE = "Instant (Realtime) mode unavailable — switched to standard transcription.";
const WATCHDOG_MS = 12_000;
/** A level above this is speech the real-time path should have transcribed. */
const HEARD_RMS = 0.02;

type PathDeps = Pick<LiveEngineDeps, "audioStart" | "audioStop" | "settings" | "log">;

export interface SttPathOptions {
  run: RunLifecycle;
  /** Ends the run with an error (a failed fall-back start). */
  readonly fail: (e: unknown) => void;
  /** Tells the turn segmenter which path its lines now come from. */
  readonly setTurnPath: (mode: SttMode) => void;
  /** The capture is being started again (the fall-back): it is not running meanwhile. */
  readonly captureOpening: () => void;
  /** The chunked run ended on its own with this error text: no capture runs any more. */
  readonly captureEnded: (text: string) => void;
}

export interface SttPath {
  readonly mode: SttMode;
  readonly audioSource: AudioSource;
  readonly deviceName: string | null;
  /** Resets the path's flags for a new start. */
  prepare(audioSource: AudioSource, deviceName: string | null): void;
  /** Chooses the path from the settings; `managed` when the account's token carries it. */
  choose(s: LiveSettings): { mode: SttMode; managed: boolean };
  /** Starts the native capture on the chosen path; a refused real-time start retries chunked silently. */
  startCapture(run: string, at: number, credentials: RealtimeCredentials | null): Promise<void>;
  /** A capture that started after its run was reset is stopped, unless a newer run has taken over. */
  stopStrayCapture(run: string): Promise<void>;
  armWatchdog(): void;
  clearWatchdog(): void;
  heard(rms: number): void;
  /** A real-time transcript arrived: the path works. */
  transcriptSeen(): void;
  /** An error of the native transcription: a real-time run falls back, else the capture has ended. */
  error(text: string): void;
  /** The run's stopped event: a real-time run falls back; the old real-time run has ended. */
  stopped(): void;
  /** Starts the capture of an ended run again, chunked, on the same run id. */
  restart(run: string): Promise<void>;
}

export function chunkedLabel(s: LiveSettings): SttEngine {
  return { label: `Cloud · ${s.modelStt || SETTINGS.modelStt.default}`, local: false };
}

export function engineLabel(s: LiveSettings, mode: SttMode): SttEngine {
  if (s.localWhisper) {
    const name = s.localSttModelId.replace(/^ggml-/, "").replace(/\.bin$/, "");
    return { label: `Local · ${name || "whisper"}`, local: true };
  }
  return mode === "realtime" ? { label: "Cloud · gpt-4o-transcribe", local: false } : chunkedLabel(s);
}

export function createSttPath(
  deps: PathDeps,
  { run, fail, setTurnPath, captureOpening, captureEnded }: SttPathOptions,
): SttPath {
  let mode: SttMode = "chunked";
  let audioSource: AudioSource = "microphone";
  let deviceName: string | null = null;
  let audioHeard = false;
  let transcriptSeen = false;
  // The real-time run given up for the chunked one has not sent its stopped event yet.
  let oldRunEnding = false;
  let watchdog: ReturnType<typeof setTimeout> | null = null;

  const clearWatchdog = () => {
    if (watchdog !== null) clearTimeout(watchdog);
    watchdog = null;
  };

  const stopStrayCapture = async (id: string) => {
    if (id === run.runId) await deps.audioStop().catch(() => undefined);
  };

  /** The real-time path is over for this start: every later capture of it is chunked. */
  const switchToChunked = () => {
    mode = "chunked";
    clearWatchdog();
    setTurnPath("chunked");
    // The chunked run never reconnects.
    run.publish({ sttEngine: chunkedLabel(deps.settings()), reconnecting: null });
  };

  const fallBack = async (oldRunOver: boolean) => {
    if (mode !== "realtime" || !run.listening) return;
    switchToChunked();
    oldRunEnding = !oldRunOver;
    const at = run.epoch;
    const id = run.runId;
    captureOpening();
    await deps.audioStop().catch(() => undefined);
    if (at !== run.epoch) return;
    try {
      await deps.audioStart(id, audioSource, deviceName, null, "chunked", null);
    } catch (e) {
      if (at === run.epoch) fail(e);
      return;
    }
    if (at !== run.epoch) {
      await stopStrayCapture(id);
      return;
    }
    run.publish({ error: FALLBACK_MESSAGE });
    deps.log({
      category: "ws",
      label: "Realtime unavailable → chunked fallback",
      status: "error",
      error: "Switched to standard (chunked Whisper) transcription.",
    });
  };
  const fallbackToChunked = () => fallBack(false);

  const armWatchdog = () => {
    clearWatchdog();
    watchdog = setTimeout(() => {
      watchdog = null;
      if (transcriptSeen || mode !== "realtime") return;
      if (audioHeard) void fallbackToChunked();
      else armWatchdog();
    }, WATCHDOG_MS);
  };

  return {
    get mode() {
      return mode;
    },
    get audioSource() {
      return audioSource;
    },
    get deviceName() {
      return deviceName;
    },
    prepare(source, device) {
      transcriptSeen = false;
      audioHeard = false;
      oldRunEnding = false;
      audioSource = source;
      deviceName = device;
    },
    choose(s) {
      const realtime =
        s.sttRealtime && s.provider === "openai" && !s.localWhisper && (s.hasApiKey || s.accountConnected);
      mode = realtime ? "realtime" : "chunked";
      return { mode, managed: realtime && !s.hasApiKey && s.accountConnected };
    },
    async startCapture(id, at, credentials) {
      try {
        await deps.audioStart(id, audioSource, deviceName, null, mode, credentials);
      } catch (e) {
        if (mode !== "realtime" || at !== run.epoch) throw e;
        switchToChunked();
        await deps.audioStart(id, audioSource, deviceName, null, "chunked", null);
      }
    },
    stopStrayCapture,
    armWatchdog,
    clearWatchdog,
    heard(rms) {
      if (rms > HEARD_RMS) audioHeard = true;
    },
    transcriptSeen() {
      transcriptSeen = true;
      clearWatchdog();
      run.publish({ reconnecting: null });
    },
    error(text) {
      if (mode === "realtime") void fallbackToChunked();
      else if (!oldRunEnding) captureEnded(text);
    },
    stopped() {
      if (mode === "realtime") void fallBack(true);
      else oldRunEnding = false;
    },
    async restart(id) {
      // Whatever ended, the real-time run is over: a start again is a chunked one.
      if (mode === "realtime") switchToChunked();
      await deps.audioStart(id, audioSource, deviceName, null, "chunked", null);
    },
  };
}
