// Result and argument shapes of the native commands, as the command table defines them.

export interface AppInfo {
  version: string;
  dataDir: string;
  dbPath: string;
  secretsHardwareBacked: boolean;
  secretsBackend: string;
  platform: string;
  /** False where the platform cannot hide windows from screen capture. */
  captureProtectionAvailable?: boolean;
}

export interface DbHealth {
  ok: boolean;
  migrationsDefined: number;
  /** How many tables the database holds. */
  tables: number;
}

/** A stored record as the entity store returns it; `data` is checked by the repositories. */
export interface Entity {
  id: string;
  kind: string;
  data: unknown;
  parentId: string | null;
  createdAt: string;
  updatedAt: string;
}

/** A record to write; a put without an embedding keeps the stored one. */
export interface EntityInput {
  id: string;
  kind: string;
  data: unknown;
  parentId?: string | null;
  searchText?: string | null;
  embedding?: number[] | null;
}

export interface SearchHit {
  id: string;
  kind: string;
  data: unknown;
  score: number;
}

export interface MonitorInfo {
  index: number;
  name: string;
  width: number;
  height: number;
  isPrimary: boolean;
}

export interface ScreenSnapshot {
  pngBase64: string;
  hash: string;
  prevPngBase64: string | null;
  prevHash: string | null;
  revision: number;
  settled: boolean;
  stableMs: number;
}

export interface PythonRun {
  stdout: string;
  stderr: string;
  exitCode: number | null;
  timedOut: boolean;
  durationMs: number;
  interpreter: string;
}

export interface PkcePair {
  verifier: string;
  challenge: string;
  method: string;
}

/** A service reply that the command passes through as an ordinary result. */
export interface ProxyReply {
  status: number;
  body: unknown;
}

/** Token counts the managed service reports for an answer. */
export interface TokenUsage {
  promptTokens?: number;
  completionTokens?: number;
  totalTokens?: number;
}

/**
 * How a streamed answer ended: `ok` with the whole `text` (and `usage` when reported); a
 * refusal with the service's `status` and `body`; or, when the stream broke off after it
 * began, `ok` false with `partial`, the text received so far.
 */
export interface ProxyStreamRecord {
  ok: boolean;
  status?: number;
  body?: unknown;
  text?: string;
  usage?: TokenUsage;
  partial?: string;
}

/** The real-time transcription endpoint handed to `audio_start`. */
export interface RealtimeTarget {
  baseUrl?: string | null;
  token?: string | null;
  version?: string | null;
}
