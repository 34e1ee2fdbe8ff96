// The live-session engine: starts and stops a capture run, chooses between real-time and
// chunked transcription (falling back once), and takes every final transcript line up to the
// turn segmenter. Everything outside is injected, so the engine runs under fake timers and a
// fake event bus. Every await that can outlive a stop is checked against the session epoch.
// It composes the run's lifecycle, its transcription path, the chunk transcriber, the
// transcript intake, the session records and the wiring of the run's events.

import { createStore, type StoreApi } from "zustand/vanilla";
import { SETTING_KEYS } from "@/settings/settings-keys";
import { captureEndedText, createCaptureState, DEVICE_LOST, STREAM_LOST } from "./capture-state";
import { createChunkTranscriber, SILENCE_RMS } from "./chunk-transcriber";
import type { SessionContext } from "./context";
import { listenToRun } from "./run-events";
import { createRunLifecycle } from "./run-lifecycle";
import { createSessionRecords } from "./session-records";
import { createSttPath, engineLabel, type RealtimeCredentials } from "./stt-path";
import { createTranscriptIntake } from "./transcript-intake";
import type { EngineSetting, LiveEngineDeps, LiveStartOptions, LiveState } from "./types";

export { toLanguageCode } from "./chunk-transcriber";
export { FALLBACK_MESSAGE } from "./stt-path";

export const DESKTOP_ONLY = "Live capture requires the desktop app.";

// The one list of the state's fields: the others are made from it.
const INITIAL_LIVE_STATE: LiveState = {
  status: "idle",
  capture: "off",
  captureProblem: null,
  level: 0,
  segments: [],
  error: null,
  liveCaption: "",
  reconnecting: null,
  sttEngine: null,
  pendingQuestion: "",
};

export const LIVE_STATE_FIELDS = Object.keys(INITIAL_LIVE_STATE) as (keyof LiveState)[];

const errorMessage = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface LiveEngine {
  readonly store: StoreApi<LiveState>;
  start(options: LiveStartOptions): Promise<void>;
  stop(): Promise<void>;
  /** Provider teardown: no state is published afterwards, the record is left as it is. */
  teardown(): void;
  /** The last answer text, for the own-answer echo test. */
  setLastAnswer(text: string): void;
  /** Fired by every reset; router calls and deep answers use it. */
  readonly signal: AbortSignal;
  readonly epoch: number;
  readonly context: SessionContext | null;
  /** Called at every reset so answer work can abort itself. */
  onReset(listener: () => void): void;
  readonly mounted: boolean;
  /** From start to stop. */
  readonly running: boolean;
  /** Shows `message` as the session's failure; its number, for `clearError`. */
  setError(message: string): number;
  /** Clears the failure `setError` numbered so, unless another has been shown since. */
  clearError(shown: number): void;
  /** An answer (or a push-to-answer draft) came through: a shown error may be over. */
  answered(): void;
  /** Starts the capture of an active session again after it ended on its own. */
  restartCapture(): Promise<void>;
  /**
   * Hands over the real-time caption being spoken: its item's final line will be dropped as
   * already handled, and the caption is emptied.
   */
  takeCaption(): string;
}

export function createLiveEngine(deps: LiveEngineDeps): LiveEngine {
  const store = createStore<LiveState>(() => ({ ...INITIAL_LIVE_STATE }));
  const run = createRunLifecycle(store);
  const { publish } = run;
  let context: SessionContext | null = null;
  const capture = createCaptureState(store, publish, deps.capture);

  const records = createSessionRecords(deps);
  const path = createSttPath(deps, {
    run,
    fail: (e) => {
      fail(e);
    },
    setTurnPath: (mode) => {
      intake.setTurnPath(mode);
    },
    captureOpening: () => {
      capture.opening();
    },
    captureEnded: (text) => {
      if (!run.listening) return;
      deps.log({ category: "ws", label: "Audio capture ended", status: "error", error: text });
      capture.ended(captureEndedText(text));
    },
  });
  const intake = createTranscriptIntake(deps, { store, run, records, audioSource: () => path.audioSource });

  // A shown error is over once the road works again: a transcription and then an answer that
  // succeed after it was shown clear it, in this window and in the overlay.
  let heardSinceError = false;
  let errorsShown = 0;
  run.onErrorShown(() => {
    heardSinceError = false;
    errorsShown++;
  });
  const heard = () => {
    heardSinceError = true;
  };

  const chunks = createChunkTranscriber(deps, {
    run,
    context: () => context,
    onText: (text, startMs, complete) => {
      heard();
      intake.line(text, startMs, undefined, complete);
    },
  });
  run.onReset(() => {
    path.clearWatchdog();
  });

  const resetSession = () => {
    run.reset();
    intake.disposeTurns();
  };

  const readSetting = <P extends EngineSetting>(property: P) => deps.getSetting(property).catch(() => undefined);

  const clearPush = () => {
    publish({ pendingQuestion: "" });
  };

  const fail = (e: unknown) => {
    const wasActive = store.getState().status === "active";
    capture.off();
    publish({ error: errorMessage(e), status: "error" });
    resetSession();
    if (wasActive) {
      // A session that went active ends like a stop, keeping the error: nothing may go on
      // listening or watching the screen once the page no longer offers Stop.
      run.running = false;
      clearPush();
      publish({ level: 0, liveCaption: "", reconnecting: null, sttEngine: null });
      if (deps.isDesktopShell()) {
        // Sent at once, not one after the other, so neither can land after a new start's capture.
        void deps.audioStop().catch(() => undefined);
        void deps.screenWatchStop().catch(() => undefined);
      }
      deps.capture.stop();
      void deps.hideAssistantWindow().catch(() => undefined);
    }
    // The run is over: its record must not read as a session still going on, and a start that
    // never became active is no session to report on.
    void records.complete(!wasActive);
  };

  const start = async (options: LiveStartOptions) => {
    resetSession();
    capture.off();
    publish({ error: null, segments: [], liveCaption: "", reconnecting: null });
    records.restartLines();
    path.prepare(options.audioSource, options.deviceName ?? null);
    intake.prepare();
    context = options.context ?? null;
    chunks.reset();
    const at0 = run.epoch;
    const sttPrompt = await readSetting("sttPrompt");
    const echoNames = await readSetting("sttEchoNames");
    intake.setEchoFilter(sttPrompt ?? null, echoNames ?? null);
    if (at0 !== run.epoch) return;
    run.running = true;
    clearPush();
    run.begin();
    intake.open();
    const at = run.epoch;

    if (!deps.isDesktopShell()) {
      publish({ error: DESKTOP_ONLY, status: "error" });
      return;
    }
    run.newRunId(deps.newId());
    publish({ status: "starting" });
    capture.opening();
    await records.open(options);
    if (at !== run.epoch) return;

    const s = deps.settings();
    const { mode, managed } = path.choose(s);
    publish({ sttEngine: engineLabel(s, mode) });

    intake.startTurns(mode);
    deps.log({
      category: "ws",
      label: "STT session start",
      model: mode === "realtime" ? "gpt-4o-transcribe (realtime, server VAD)" : "whisper (chunked)",
      request: `source=${path.audioSource} mode=${mode}`,
      status: "ok",
    });

    try {
      const listening = await listenToRun(deps, run, at, {
        chunk: (c) => void chunks.handle(c),
        level: (rms) => {
          // A real-time run sends levels only while its stream streams.
          if (path.mode === "realtime") capture.receiving();
          publish({ level: rms });
          deps.capture.setLevel(Math.min(1, 8 * rms));
          path.heard(rms);
          // Speech that will end in a chunk: its transcription's reads start now.
          if (path.mode === "chunked" && rms >= SILENCE_RMS) deps.prepareTranscription?.();
        },
        sttError: (text) => {
          path.error(text);
        },
        transcript: (e) => {
          path.transcriptSeen();
          capture.receiving();
          if (e.final) heard();
          intake.realtime(e);
        },
        stopped: () => {
          path.stopped();
        },
        reconnecting: (attempt) => {
          // Only a real-time run reconnects: after the switch to chunked it is the old run's.
          if (path.mode !== "realtime") return;
          publish({ reconnecting: attempt });
          capture.lost(STREAM_LOST);
        },
        capturing: () => {
          capture.capturing();
        },
        deviceLost: () => {
          capture.lost(DEVICE_LOST);
        },
      });
      if (!listening) return;
      if (mode === "realtime") path.armWatchdog();
      let credentials: RealtimeCredentials | null = null;
      if (managed) {
        const token = await deps.getSecret(SETTING_KEYS.accountToken).catch(() => null);
        if (at !== run.epoch) return;
        if (token) {
          credentials = {
            baseUrl: s.accountBaseUrl,
            token,
            ...(s.appVersion ? { version: s.appVersion } : {}),
          };
        }
      }
      const id = run.runId;
      await path.startCapture(id, at, credentials);
      if (at !== run.epoch) {
        await path.stopStrayCapture(id);
        return;
      }
      if (s.watchScreen) {
        const index = (await readSetting("scanMonitor")) ?? null;
        if (at !== run.epoch) return;
        await deps.screenWatchStart(id, index).catch(() => undefined);
        if (at !== run.epoch) {
          // The stop or failure that moved the epoch may have sent its watch stop before this
          // start landed; unless a newer run has taken over, the watcher is this run's.
          if (id === run.runId) await deps.screenWatchStop().catch(() => undefined);
          return;
        }
      }
      // "Listening" (and the capture indicator) wait for the run to say its stream is open,
      // which may have happened already.
      publish({ status: "active" });
      capture.active(options);
    } catch (e) {
      if (at === run.epoch) fail(e);
    }
  };

  const stop = async () => {
    // A start stopped before it went active is no session to report on.
    const neverActive = store.getState().status !== "active";
    run.running = false;
    resetSession();
    capture.stopped();
    clearPush();
    publish({ pendingQuestion: "" });
    if (deps.isDesktopShell()) {
      await deps.audioStop().catch(() => undefined);
      await deps.screenWatchStop().catch(() => undefined);
    }
    deps.capture.stop();
    void deps.hideAssistantWindow().catch(() => undefined);
    await records.complete(neverActive);
    publish({ status: "idle", level: 0, liveCaption: "", reconnecting: null, sttEngine: null });
  };

  const restartCapture = async () => {
    const { status, capture: now } = store.getState();
    if (status !== "active" || now !== "ended" || !run.listening) return;
    const at = run.epoch;
    const id = run.runId;
    capture.opening();
    try {
      await path.restart(id);
    } catch (e) {
      if (at === run.epoch) fail(e);
      return;
    }
    if (at !== run.epoch) await path.stopStrayCapture(id);
  };

  return {
    store,
    start,
    stop,
    teardown() {
      run.unmount();
      run.running = false;
      resetSession();
      if (deps.isDesktopShell()) {
        void deps.audioStop().catch(() => undefined);
        void deps.screenWatchStop().catch(() => undefined);
      }
      records.completeNow(store.getState().status !== "active");
    },
    setLastAnswer(text) {
      intake.setLastAnswer(text);
    },
    get signal() {
      return run.signal;
    },
    get epoch() {
      return run.epoch;
    },
    get context() {
      return context;
    },
    onReset(listener) {
      run.onReset(listener);
    },
    get mounted() {
      return run.mounted;
    },
    get running() {
      return run.running;
    },
    setError(message) {
      publish({ error: message });
      return errorsShown;
    },
    clearError(shown) {
      if (shown === errorsShown) publish({ error: null });
    },
    answered() {
      if (heardSinceError && store.getState().error !== null) publish({ error: null });
    },
    restartCapture,
    takeCaption() {
      return intake.takeCaption();
    },
  };
}
