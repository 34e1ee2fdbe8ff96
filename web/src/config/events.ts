// Names of the events between native code and the windows, and between the windows.
// Names with a run or stream id are built by the functions.

export const EVENTS = {
  captureStatus: "capture:status",
  captureRequestStatus: "capture:request-status",
  copilotUpdate: "copilot:update",
  copilotRequest: "copilot:request",
  copilotScan: "copilot:scan",
  answerNow: "answer:now",
  scanTrigger: "scan:trigger",
  deepLinkAuth: "deep-link:auth",
  settingsChanged: "settings:changed",
  localSttDownloadProgress: "localstt:download:progress",
  localSttDownloadDone: "localstt:download:done",
  localSttDownloadError: "localstt:download:error",
  updaterProgress: "updater:progress",
} as const;

/** Names with a run or stream id, "{}" where the id goes (as the native event table has them). */
export const RUN_EVENT_NAMES = {
  sttChunk: "stt:{}:chunk",
  sttTranscript: "stt:{}:transcript",
  sttError: "stt:{}:error",
  sttStopped: "stt:{}:stopped",
  sttReconnecting: "stt:{}:reconnecting",
  audioLevel: "audio:{}:level",
  screenWatch: "screen:{}:watch",
  proxyStream: "proxy:stream:{}",
} as const;

const withId = (name: string) => (id: string) => name.replace("{}", id);

export const runEvents = {
  sttChunk: withId(RUN_EVENT_NAMES.sttChunk),
  sttTranscript: withId(RUN_EVENT_NAMES.sttTranscript),
  sttError: withId(RUN_EVENT_NAMES.sttError),
  sttStopped: withId(RUN_EVENT_NAMES.sttStopped),
  sttReconnecting: withId(RUN_EVENT_NAMES.sttReconnecting),
  audioLevel: withId(RUN_EVENT_NAMES.audioLevel),
  screenWatch: withId(RUN_EVENT_NAMES.screenWatch),
  proxyStream: withId(RUN_EVENT_NAMES.proxyStream),
};

/** The form of a native event's payload: an object, a text, a number, none, or stream records. */
export type NativePayload = "object" | "text" | "number" | "none" | "stream";

/**
 * The events from native code the page listens to, with what it reads of each payload: its
 * form and, for an object, the keys read. Checked against the native event table.
 */
export const NATIVE_EVENTS_READ: Readonly<Record<string, { payload: NativePayload; keys: readonly string[] }>> = {
  [RUN_EVENT_NAMES.sttChunk]: { payload: "object", keys: ["wavBase64", "sampleRate", "startMs", "rms", "endedBy"] },
  [RUN_EVENT_NAMES.sttTranscript]: { payload: "object", keys: ["text", "itemId", "final"] },
  [RUN_EVENT_NAMES.sttError]: { payload: "text", keys: [] },
  [RUN_EVENT_NAMES.sttStopped]: { payload: "none", keys: [] },
  [RUN_EVENT_NAMES.sttReconnecting]: { payload: "number", keys: [] },
  [RUN_EVENT_NAMES.audioLevel]: { payload: "object", keys: ["rms"] },
  [RUN_EVENT_NAMES.proxyStream]: { payload: "stream", keys: [] },
  [EVENTS.deepLinkAuth]: { payload: "object", keys: ["code", "error"] },
  [EVENTS.settingsChanged]: { payload: "object", keys: ["from", "changes"] },
  [EVENTS.scanTrigger]: { payload: "none", keys: [] },
  [EVENTS.answerNow]: { payload: "none", keys: [] },
  [EVENTS.localSttDownloadProgress]: { payload: "object", keys: ["label", "received", "total"] },
  [EVENTS.localSttDownloadDone]: { payload: "object", keys: ["label", "path", "sha256"] },
  [EVENTS.localSttDownloadError]: { payload: "object", keys: ["label", "message"] },
  [EVENTS.updaterProgress]: { payload: "object", keys: ["rid", "downloaded", "total"] },
};
