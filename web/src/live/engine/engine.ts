// The live-session engine: starts and stops a capture run, chooses between real-time and
// chunked transcription (falling back once), and takes every final transcript line up to the
// turn segmenter. Everything outside is injected, so the engine runs under fake timers and a
// fake event bus. Every await that can outlive a stop is checked against the session epoch.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { LiveSession } from "@/data/schemas";
import { SPEECH_LANGUAGES } from "@/config/constants";
import { runEvents } from "@/config/events";
import { monitorIndex } from "@/settings/codecs";
import type { SessionContext } from "./context";
import { friendlyAnswerError, isPromptEchoHallucination } from "./filters";
import { createTurnSegmenter, type TurnSegmenter } from "./segmenter";

export type LiveStatus = "idle" | "starting" | "active" | "error";
export type AudioSource = "system" | "microphone";

export interface LiveSegment {
  id: string;
  text: string;
  at: string;
  speaker: "interviewer" | "candidate";
  isQuestion: boolean;
  speakerTag?: string;
}

export interface SttEngine {
  label: string;
  local: boolean;
}

export interface LiveState {
  status: LiveStatus;
  level: number;
  segments: LiveSegment[];
  error: string | null;
  liveCaption: string;
  reconnecting: number | null;
  sttEngine: SttEngine | null;
  pendingQuestion: string;
}

export interface LiveStartOptions {
  mode: LiveSession["mode"];
  source: string;
  audioSource: AudioSource;
  consentConfirmed: boolean;
  deviceName?: string;
  context?: SessionContext;
  interviewId?: string;
}

/** The settings-store fields the engine reads, taken fresh at each use. */
export interface LiveSettings {
  hasApiKey: boolean;
  accountConnected: boolean;
  provider: string;
  sttRealtime: boolean;
  localWhisper: boolean;
  diarization: boolean;
  localSttModelId: string;
  modelStt: string;
  accountBaseUrl: string;
  appVersion: string;
  watchScreen: boolean;
  pushToAnswer: boolean;
}

export interface SttChunk {
  wavBase64: string;
  sampleRate?: number;
  startMs: number;
  rms: number;
  endedBy?: string;
}

export interface TranscriptEvent {
  text: string;
  itemId: string;
  final: boolean;
}

export interface LogFields {
  category: string;
  label: string;
  status: "ok" | "error";
  model?: string;
  request?: string;
  response?: string;
  error?: string;
  meta?: Record<string, unknown>;
}

type Unlisten = () => void;

export interface LiveEngineDeps {
  isDesktopApp(): boolean;
  settings(): LiveSettings;
  getSetting(key: string): Promise<string | null>;
  getSecret(key: string): Promise<string | null>;
  audioStart(
    runId: string,
    source: AudioSource,
    deviceName: string | null,
    chunkMs: null,
    mode: "realtime" | "chunked",
    realtime: { baseUrl: string; token: string; version?: string } | null,
  ): Promise<unknown>;
  audioStop(): Promise<unknown>;
  screenWatchStart(runId: string, monitor: number | null): Promise<unknown>;
  screenWatchStop(): Promise<unknown>;
  listen(name: string, handler: (payload: never) => void): Promise<Unlisten>;
  putLiveSession(record: LiveSession): Promise<unknown>;
  putTranscript(record: Record<string, unknown>, parentId: string): Promise<unknown>;
  transcribeChunk(wavBase64: string, language?: string): Promise<{ text: string; language?: string }>;
  /** Starts the reads the next chunk's transcription needs (called while speech is heard). */
  prepareTranscription?(): void;
  capture: {
    start(mode: string, source: string, consentConfirmed: boolean): void;
    setLevel(level: number): void;
    stop(): void;
  };
  hideAssistantWindow(): Promise<void>;
  log(fields: LogFields): void;
  debug(message: string): void;
  newId(): string;
  nowIso(): string;
  now(): number;
  /** Receives each closed turn (triage). */
  onTurn?(text: string): void;
  /** Called when a push-to-answer line extends the pending question (draft debounce). */
  onPendingQuestion?(text: string): void;
  /** Called when the segmenter starts a quiet time of `ms`: `turn` reaches `onTurn` after it unless more speech comes. */
  onQuietTime?(turn: string, ms: number): void;
}

const REDACTED = "__redacted__";
export const DESKTOP_ONLY = "Live capture requires the desktop app.";
export const FALLBACK_MESSAGE =
  "Instant (Realtime) mode unavailable — switched to standard transcription.";
const WATCHDOG_MS = 12_000;
const SILENCE_RMS = 0.004;
const MAX_SEGMENTS = 200;
const MAX_SEEN_IDS = 1000;

const INITIAL_LIVE_STATE: LiveState = {
  status: "idle",
  level: 0,
  segments: [],
  error: null,
  liveCaption: "",
  reconnecting: null,
  sttEngine: null,
  pendingQuestion: "",
};

export function toLanguageCode(value: string | null | undefined): string | undefined {
  if (!value) return undefined;
  const v = value.trim().toLowerCase();
  if (/^[a-z]{2}$/.test(v)) return v;
  return SPEECH_LANGUAGES.find((l) => l.label.toLowerCase() === v)?.code;
}

const errorMessage = (e: unknown) => (e instanceof Error ? e.message : String(e));

function chunkedLabel(s: LiveSettings): SttEngine {
  return { label: `Cloud · ${s.modelStt || "whisper-1"}`, local: false };
}

function engineLabel(s: LiveSettings, mode: "realtime" | "chunked"): SttEngine {
  if (s.localWhisper) {
    const name = s.localSttModelId.replace(/^ggml-/, "").replace(/\.bin$/, "");
    return { label: `Local · ${name || "whisper"}`, local: true };
  }
  return mode === "realtime" ? { label: "Cloud · gpt-4o-transcribe", local: false } : chunkedLabel(s);
}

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
  setError(message: string): void;
  /**
   * Hands over the real-time caption being spoken: its item's final line will be dropped as
   * already handled, and the caption is emptied.
   */
  takeCaption(): string;
}

export function createLiveEngine(deps: LiveEngineDeps): LiveEngine {
  const store = createStore<LiveState>(() => ({ ...INITIAL_LIVE_STATE }));
  let mounted = true;
  const publish = (patch: Partial<LiveState>) => {
    if (mounted) store.setState(patch);
  };

  let epoch = 0;
  let runId = "";
  let mode: "realtime" | "chunked" = "chunked";
  let session: LiveSession | null = null;
  let audioSource: AudioSource = "microphone";
  let deviceName: string | null = null;
  let seq = 0;
  let listeners: Unlisten[] = [];
  let controller = new AbortController();
  let context: SessionContext | null = null;
  let detectedLanguage: string | undefined;
  let sttPrompt: string | null = null;
  let echoNames: string | null = null;
  let seenIds = new Set<string>();
  let partialItem: string | null = null;
  let partialBuffer = "";
  let lastInterviewerAt = 0;
  let speaker = 1;
  let audioHeard = false;
  let transcriptSeen = false;
  let fallbackDone = false;
  let watchdog: ReturnType<typeof setTimeout> | null = null;
  let segmenter: TurnSegmenter | null = null;
  let running = false;
  let lastAnswer = "";
  const resetListeners: (() => void)[] = [];

  const clearWatchdog = () => {
    if (watchdog !== null) clearTimeout(watchdog);
    watchdog = null;
  };

  const resetSession = () => {
    const handles = listeners;
    listeners = [];
    for (const unlisten of handles) {
      try {
        unlisten();
      } catch {
        // A dead handle is gone already.
      }
    }
    clearWatchdog();
    for (const listener of resetListeners) listener();
    controller.abort();
    segmenter?.dispose();
    segmenter = null;
    epoch++;
  };

  const readSetting = async (key: string) => {
    const value = await deps.getSetting(key).catch(() => null);
    return value === null || value === REDACTED ? null : value;
  };

  /** Writes the session record as ended; one already ended keeps its end time. */
  const completeSession = async () => {
    if (!session) return;
    const done: LiveSession = { ...session, status: "completed", endedAt: session.endedAt ?? deps.nowIso() };
    session = done;
    try {
      await deps.putLiveSession(done);
    } catch (e) {
      deps.debug(`[live] could not complete the session record: ${errorMessage(e)}`);
    }
  };

  const fail = (e: unknown) => {
    publish({ error: errorMessage(e), status: "error" });
    resetSession();
    // The run is over: its record must not read as a session still going on.
    void completeSession();
  };

  /**
   * A capture that started after its session was reset has no listener left: it is stopped,
   * unless a newer run has taken over (its own start replaces this capture).
   */
  const stopStrayCapture = async (run: string) => {
    if (run === runId) await deps.audioStop().catch(() => undefined);
  };

  const fallbackToChunked = async () => {
    if (mode !== "realtime" || fallbackDone || listeners.length === 0) return;
    fallbackDone = true;
    clearWatchdog();
    const at = epoch;
    const run = runId;
    await deps.audioStop().catch(() => undefined);
    if (at !== epoch) return;
    try {
      await deps.audioStart(run, audioSource, deviceName, null, "chunked", null);
    } catch (e) {
      if (at === epoch) fail(e);
      return;
    }
    if (at !== epoch) {
      await stopStrayCapture(run);
      return;
    }
    segmenter?.setPath("chunked");
    // The real-time run and its reconnecting are over; the chunked run never reconnects.
    publish({ sttEngine: chunkedLabel(deps.settings()), error: FALLBACK_MESSAGE, reconnecting: null });
    deps.log({
      category: "ws",
      label: "Realtime unavailable → chunked fallback",
      status: "error",
      error: "Switched to standard (chunked Whisper) transcription.",
    });
  };

  const armWatchdog = () => {
    clearWatchdog();
    watchdog = setTimeout(() => {
      watchdog = null;
      if (transcriptSeen || fallbackDone) return;
      if (audioHeard) void fallbackToChunked();
      else armWatchdog();
    }, WATCHDOG_MS);
  };

  const handleTranscript = (raw: string, startMs: number, itemId?: string, complete = true) => {
    const line = raw.trim();
    if (!line) return;
    if (isPromptEchoHallucination(line, sttPrompt, echoNames)) {
      deps.log({ category: "stt", label: "Dropped prompt-echo hallucination", response: line, status: "ok" });
      return;
    }
    if (itemId !== undefined) {
      if (seenIds.has(itemId)) return;
      seenIds.add(itemId);
      if (seenIds.size > MAX_SEEN_IDS) seenIds = new Set([itemId]);
    }
    const who = audioSource === "microphone" ? "candidate" : "interviewer";
    const segment: LiveSegment = {
      id: deps.newId(),
      text: line,
      at: deps.nowIso(),
      speaker: who,
      isQuestion: /[?？¿]/.test(line),
    };
    if (who === "interviewer" && deps.settings().diarization) {
      const now = deps.now();
      if (lastInterviewerAt !== 0 && now - lastInterviewerAt > 8000) speaker = speaker === 1 ? 2 : 1;
      lastInterviewerAt = now;
      segment.speakerTag = `Speaker ${String(speaker)}`;
    }
    publish({ segments: [...store.getState().segments, segment].slice(-MAX_SEGMENTS) });
    if (session) {
      deps
        .putTranscript(
          {
            id: segment.id,
            sessionId: session.id,
            speaker: who,
            seq,
            text: line,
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
    }
    const lower = line.toLowerCase();
    if (lastAnswer.length > 24 && line.length > 12) {
      if (lastAnswer.toLowerCase().includes(lower.slice(0, Math.min(40, line.length)))) return;
    }
    if (deps.settings().pushToAnswer && running) {
      const pending = `${store.getState().pendingQuestion} ${line}`.replace(/\s+/g, " ").trim();
      publish({ pendingQuestion: pending });
      deps.onPendingQuestion?.(pending);
      return;
    }
    segmenter?.push(line, { complete });
  };

  const handleChunk = async (chunk: SttChunk) => {
    const at = epoch;
    if (chunk.rms < SILENCE_RMS) {
      deps.debug(
        `[live] skipping silent chunk (rms ${chunk.rms.toFixed(5)} < ${String(SILENCE_RMS)}) — no STT call`,
      );
      return;
    }
    const wanted = context?.language;
    const language = !wanted || wanted === "auto" ? detectedLanguage : wanted;
    let result: { text: string; language?: string };
    try {
      result = await deps.transcribeChunk(chunk.wavBase64, language);
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 400));
      if (at !== epoch) return;
      try {
        result = await deps.transcribeChunk(chunk.wavBase64, language);
      } catch (e) {
        if (at === epoch) publish({ error: friendlyAnswerError(errorMessage(e)) });
        return;
      }
    }
    if (at !== epoch) return;
    if ((!wanted || wanted === "auto") && detectedLanguage === undefined && result.text.trim() !== "") {
      detectedLanguage = toLanguageCode(result.language);
    }
    handleTranscript(result.text, chunk.startMs, undefined, chunk.endedBy !== "cap");
  };

  const handleRealtimeTranscript = (event: TranscriptEvent) => {
    transcriptSeen = true;
    clearWatchdog();
    publish({ reconnecting: null });
    if (!event.final) {
      if (event.itemId !== partialItem) {
        partialItem = event.itemId;
        partialBuffer = "";
      }
      partialBuffer += event.text;
      publish({ liveCaption: partialBuffer });
      return;
    }
    partialItem = null;
    partialBuffer = "";
    publish({ liveCaption: "" });
    deps.log({
      category: "stt",
      label: "Realtime transcript",
      response: event.text,
      status: "ok",
      meta: { itemId: event.itemId },
    });
    handleTranscript(event.text, 0, event.itemId);
  };

  const clearPush = () => {
    publish({ pendingQuestion: "" });
  };

  const start = async (options: LiveStartOptions) => {
    resetSession();
    publish({ error: null, segments: [], liveCaption: "", reconnecting: null });
    seq = 0;
    transcriptSeen = false;
    audioHeard = false;
    fallbackDone = false;
    partialItem = null;
    partialBuffer = "";
    audioSource = options.audioSource;
    deviceName = options.deviceName ?? null;
    context = options.context ?? null;
    detectedLanguage = undefined;
    lastAnswer = "";
    const at0 = epoch;
    sttPrompt = await readSetting("ai.stt.prompt");
    echoNames = await readSetting("ai.stt.echoNames");
    if (at0 !== epoch) return;
    running = true;
    clearPush();
    epoch++;
    controller = new AbortController();
    seenIds = new Set();
    lastInterviewerAt = 0;
    speaker = 1;
    const at = epoch;

    if (!deps.isDesktopApp()) {
      publish({ error: DESKTOP_ONLY, status: "error" });
      return;
    }
    runId = deps.newId();
    publish({ status: "starting" });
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
    if (at !== epoch) return;

    const s = deps.settings();
    const realtime =
      s.sttRealtime && s.provider === "openai" && !s.localWhisper && (s.hasApiKey || s.accountConnected);
    mode = realtime ? "realtime" : "chunked";
    const managed = realtime && !s.hasApiKey && s.accountConnected;
    publish({ sttEngine: engineLabel(s, mode) });

    segmenter?.dispose();
    segmenter = createTurnSegmenter({
      onTurn: (text) => deps.onTurn?.(text),
      onQuietTime: (text, ms) => deps.onQuietTime?.(text, ms),
      now: () => deps.now(),
    });
    segmenter.setPath(mode);
    deps.log({
      category: "ws",
      label: "STT session start",
      model: mode === "realtime" ? "gpt-4o-transcribe (realtime, server VAD)" : "whisper (chunked)",
      request: `source=${audioSource} mode=${mode}`,
      status: "ok",
    });

    try {
      const handles: [string, (payload: never) => void][] = [
        [runEvents.sttChunk(runId), (c: SttChunk) => void handleChunk(c)],
        [
          runEvents.audioLevel(runId),
          (e: { rms: number }) => {
            publish({ level: e.rms });
            deps.capture.setLevel(Math.min(1, 8 * e.rms));
            if (e.rms > 0.02) audioHeard = true;
            // Speech that will end in a chunk: its transcription's reads start now.
            if (mode === "chunked" && e.rms >= SILENCE_RMS) deps.prepareTranscription?.();
          },
        ],
        [
          runEvents.sttError(runId),
          (text: string) => {
            if (mode === "realtime" && !fallbackDone) void fallbackToChunked();
            else publish({ error: text });
          },
        ],
        [runEvents.sttTranscript(runId), (e: TranscriptEvent) => {
            handleRealtimeTranscript(e);
          },
        ],
        [runEvents.sttStopped(runId), () => void fallbackToChunked()],
        [
          runEvents.sttReconnecting(runId),
          (n: unknown) => {
            publish({ reconnecting: typeof n === "number" ? n : 1 });
          },
        ],
      ];
      for (const [name, handler] of handles) {
        const unlisten = await deps.listen(name, handler);
        if (at !== epoch) {
          unlisten();
          return;
        }
        listeners.push(unlisten);
      }
      if (mode === "realtime") armWatchdog();
      let credentials: { baseUrl: string; token: string; version?: string } | null = null;
      if (managed) {
        const token = await deps.getSecret("account.token").catch(() => null);
        if (at !== epoch) return;
        if (token) {
          credentials = {
            baseUrl: s.accountBaseUrl,
            token,
            ...(s.appVersion ? { version: s.appVersion } : {}),
          };
        }
      }
      const run = runId;
      try {
        await deps.audioStart(run, audioSource, deviceName, null, mode, credentials);
      } catch (e) {
        if (mode !== "realtime" || at !== epoch) throw e;
        fallbackDone = true;
        clearWatchdog();
        segmenter.setPath("chunked");
        publish({ sttEngine: chunkedLabel(s) });
        await deps.audioStart(run, audioSource, deviceName, null, "chunked", null);
      }
      if (at !== epoch) {
        await stopStrayCapture(run);
        return;
      }
      if (s.watchScreen) {
        const index = monitorIndex.read((await readSetting("ui.scanMonitor")) ?? undefined, undefined) ?? null;
        await deps.screenWatchStart(runId, index).catch(() => undefined);
        if (at !== epoch) return;
      }
      deps.capture.start(options.mode, options.source, options.consentConfirmed);
      publish({ status: "active" });
    } catch (e) {
      if (at === epoch) fail(e);
    }
  };

  const stop = async () => {
    running = false;
    resetSession();
    clearPush();
    publish({ pendingQuestion: "" });
    if (deps.isDesktopApp()) {
      await deps.audioStop().catch(() => undefined);
      await deps.screenWatchStop().catch(() => undefined);
    }
    deps.capture.stop();
    void deps.hideAssistantWindow().catch(() => undefined);
    await completeSession();
    publish({ status: "idle", level: 0, liveCaption: "", reconnecting: null, sttEngine: null });
  };

  return {
    store,
    start,
    stop,
    teardown() {
      mounted = false;
      running = false;
      resetSession();
      if (deps.isDesktopApp()) {
        void deps.audioStop().catch(() => undefined);
        void deps.screenWatchStop().catch(() => undefined);
      }
      // A record left "active" would read as a session that never ended.
      if (session?.status === "active") {
        session = { ...session, status: "completed", endedAt: deps.nowIso() };
        deps.putLiveSession(session).catch((e: unknown) => {
          deps.debug(`[live] could not complete the session record: ${errorMessage(e)}`);
        });
      }
    },
    setLastAnswer(text) {
      lastAnswer = text;
    },
    get signal() {
      return controller.signal;
    },
    get epoch() {
      return epoch;
    },
    get context() {
      return context;
    },
    onReset(listener) {
      resetListeners.push(listener);
    },
    get mounted() {
      return mounted;
    },
    get running() {
      return running;
    },
    setError(message) {
      publish({ error: message });
    },
    takeCaption() {
      const text = partialBuffer.trim();
      if (partialItem !== null) seenIds.add(partialItem);
      partialItem = null;
      partialBuffer = "";
      publish({ liveCaption: "" });
      return text;
    },
  };
}
