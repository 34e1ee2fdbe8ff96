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
} as const;

export const runEvents = {
  sttChunk: (runId: string) => `stt:${runId}:chunk`,
  sttTranscript: (runId: string) => `stt:${runId}:transcript`,
  sttError: (runId: string) => `stt:${runId}:error`,
  sttStopped: (runId: string) => `stt:${runId}:stopped`,
  sttReconnecting: (runId: string) => `stt:${runId}:reconnecting`,
  audioLevel: (runId: string) => `audio:${runId}:level`,
  screenWatch: (runId: string) => `screen:${runId}:watch`,
  proxyStream: (streamId: string) => `proxy:stream:${streamId}`,
};
