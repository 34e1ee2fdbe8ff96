// The live engine's shared types: its state, start options, the settings it reads, the events
// it takes in and the dependencies it is given. The engine's modules import them from here, so
// none of them imports the engine back.

import type { LiveSession } from "@/data/schemas";
import type { Listen } from "@/lib/api";
import type { SettingValue } from "@/settings/settings-keys";
import type { LiveCapture } from "./capture-state";
import type { SessionContext } from "./context";

export type { LiveCapture } from "./capture-state";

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
  capture: LiveCapture;
  /** Why the capture is not listening and what to do, while it is "lost" or "ended"; else null. */
  captureProblem: string | null;
  level: number;
  segments: LiveSegment[];
  /** The session's last failure (an answer's, a transcription's, a start's); never the capture's problem. */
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

/** The settings the engine reads at a start. */
export type EngineSetting = "sttPrompt" | "sttEchoNames" | "scanMonitor";

export interface LiveEngineDeps {
  isDesktopShell(): boolean;
  settings(): LiveSettings;
  /** A setting's value once the settings are loaded; its default when it cannot be read. */
  getSetting<P extends EngineSetting>(property: P): Promise<SettingValue<P>>;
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
  listen: Listen;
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
  /** A monotonic clock in ms, for intervals only (never a stored time). */
  now(): number;
  /** Receives each closed turn (triage). */
  onTurn?(text: string): void;
  /** Called when a push-to-answer line extends the pending question (draft debounce). */
  onPendingQuestion?(text: string): void;
  /** Called when the segmenter starts a quiet time of `ms`: `turn` reaches `onTurn` after it unless more speech comes. */
  onQuietTime?(turn: string, ms: number): void;
}
