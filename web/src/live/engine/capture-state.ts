// The native capture as both windows show it: its states, the moves between them (each one
// publishes the state and takes the capture indicator up or down), the words for each state, and
// the one rule that picks which trouble a window shows. The capture's own problem (why it is not
// listening) and the session's last failure (an answer's, a transcription's) are two fields, so
// that neither hides or clears the other.
//
// The words of a run that ended on its own come from its "stt:<id>:error" text, the native
// error's display ("io error: A backend-specific error has occurred: the sound server is not
// answering (it may be stopped or hung)"); the candidate reads what happened and what to do
// instead. The raw text stays in the call log.

import type { StoreApi } from "zustand/vanilla";
import type { LiveStartOptions, LiveState } from "./types";

/**
 * Whether the native capture runs, as its events say: "off" without a session; "opening" from a
 * start (or a start again, or the fall-back) until the run says its input stream is open; "on"
 * while it captures; "lost" while the run has lost its device (or its real-time stream) and keeps
 * getting it back, until it says its stream is open again; "ended" once the run has ended on its
 * own (its stream never opened, or broke off): the session goes on without capture until the
 * candidate starts it again or stops.
 */
export type LiveCapture = "off" | "opening" | "on" | "lost" | "ended";

/** The kind prefixes of the native error display. */
const KIND_PREFIX =
  /^(?:io error|not found|unsupported|invalid input|database error|serialization error|crypto error|launch error): /;
const BACKEND_PREFIX = /^A backend-specific error has occurred: /;

export const SERVER_NOT_ANSWERING =
  "Listening stopped: the sound server is not answering — check your sound settings, then press Start again.";
export const SERVER_UNREACHABLE =
  "Listening stopped: the sound server cannot be reached — check that your sound service is running, then press Start again.";
export const DEVICE_GONE =
  "Listening stopped: the audio device is no longer available — plug it back in and press Start again, or press Stop and choose another device.";
export const NO_MICROPHONE =
  "Listening stopped: no microphone was found — connect one or check your sound settings, then press Start again.";
export const DEVICE_UNSUPPORTED =
  "Listening stopped: this audio device cannot be recorded from — press Stop and choose another device.";

/** The native error's own text, without its kind and the backend's preamble. */
export function captureErrorDetail(raw: string): string {
  return raw.trim().replace(KIND_PREFIX, "").replace(BACKEND_PREFIX, "").trim();
}

/** What the candidate reads when the capture ended with the native error text `raw`. */
export function captureEndedText(raw: string): string {
  const detail = captureErrorDetail(raw);
  if (/sound server is not answering/i.test(detail)) return SERVER_NOT_ANSWERING;
  // libpulse's own words for a server that is gone or refuses the connection.
  if (/connection refused|connection terminated|access denied|bad state/i.test(detail)) return SERVER_UNREACHABLE;
  if (/no longer available/i.test(detail)) return DEVICE_GONE;
  if (/no input audio device available/i.test(detail)) return NO_MICROPHONE;
  if (/not supported by the device|^sample format /i.test(detail)) return DEVICE_UNSUPPORTED;
  // The system-audio guidance is written for people already.
  if (detail.startsWith("System audio is captured from")) return `Listening stopped: ${detail}`;
  const reason = detail === "" ? "" : ` (${detail.replace(/[.\s]+$/, "")})`;
  return `Listening stopped: the audio capture failed${reason} — check your sound settings, then press Start again.`;
}

/** The device was lost in mid-session and the run keeps reopening it. */
export const DEVICE_LOST =
  "Not listening: the sound device was lost — reconnecting… Questions asked meanwhile are not heard.";
/** A real-time run lost its device or its connection and is setting it up again. */
export const STREAM_LOST =
  "Not listening: the sound device or the transcription connection was lost — reconnecting… Questions asked meanwhile are not heard.";

/** What each window says of the capture in one state. */
interface CaptureWords {
  /** The main window's status heading: "Listening" only while the native capture runs. */
  heading: string;
  /** The main window's caption line while nothing has been heard yet. */
  caption: string;
  /** The overlay's status pill. */
  overlayStatus: string;
  /** The overlay's list while it has no card. */
  overlayWaiting: string;
  /** The push-to-answer box while no question has been heard. */
  push: string;
}

const WORDS: Record<LiveCapture, CaptureWords> = {
  off: {
    heading: "Starting to listen…",
    caption: "Opening the audio device…",
    overlayStatus: "Ready",
    overlayWaiting: "Waiting for the first question.",
    push: "Starting to listen…",
  },
  opening: {
    heading: "Starting to listen…",
    caption: "Opening the audio device…",
    overlayStatus: "Starting…",
    overlayWaiting: "Starting to listen…",
    push: "Starting to listen…",
  },
  on: {
    heading: "Listening · AI assistance active",
    caption: "Listening for the interviewer…",
    overlayStatus: "Listening",
    overlayWaiting: "Listening for the question…",
    push: "Listening… let the interviewer finish, then tap “Answer now”.",
  },
  lost: {
    heading: "Not listening — reconnecting…",
    caption: "Nothing is heard until the sound device is back.",
    overlayStatus: "Reconnecting…",
    overlayWaiting: "Not listening — the sound device is reconnecting.",
    push: "Not listening — the sound device is reconnecting.",
  },
  ended: {
    heading: "Listening stopped",
    caption: "Nothing is heard until the capture starts again.",
    overlayStatus: "Not listening",
    overlayWaiting: "Not listening — start again to hear the next question.",
    push: "Not listening — start again to hear the question.",
  },
};

export const captureHeading = (capture: LiveCapture) => WORDS[capture].heading;
export const captionPlaceholder = (capture: LiveCapture) => WORDS[capture].caption;
/** `capture` undefined: no session and no capture. */
export const overlayStatus = (capture: LiveCapture | undefined) => WORDS[capture ?? "off"].overlayStatus;
export const overlayWaiting = (capture: LiveCapture | undefined) => WORDS[capture ?? "off"].overlayWaiting;
export const pushWaiting = (capture: LiveCapture) => WORDS[capture].push;

/** What the windows show of the session's troubles. */
export interface TroubleLines {
  /** Why the capture is not listening (the main window's status bar). */
  capture: string | null;
  /** The session's last failure (the main window's line under "Ask manually"). */
  failure: string | null;
  /** The overlay's one line: the capture's problem first, as it is what keeps answers away. */
  overlay: string | null;
}

export function troubleLines(s: Pick<LiveState, "captureProblem" | "error">): TroubleLines {
  return { capture: s.captureProblem, failure: s.error, overlay: s.captureProblem ?? s.error };
}

/** The capture indicator of the window (the capture store). */
export interface CaptureIndicator {
  start(mode: string, source: string, consentConfirmed: boolean): void;
  stop(): void;
}

export interface CaptureState {
  /** A start, a start again or the fall-back is opening the capture: it does not run meanwhile. */
  opening(): void;
  /** The run says its input stream is open (again). */
  capturing(): void;
  /** The run is receiving again after a loss (a real-time stream that streams again). */
  receiving(): void;
  /** The run lost its device (or its real-time stream) and keeps trying to get it back. */
  lost(words: string): void;
  /** The run ended on its own: nothing is captured until it is started again. */
  ended(words: string): void;
  /** The session went active with these options: the indicator shows while the capture runs. */
  active(options: LiveStartOptions): void;
  /** No capture (a start's reset, a failure, a stop). */
  off(): void;
  /** A stop: as `off`, and an ended capture's words stay as the session's last message. */
  stopped(): void;
}

type Publish = (patch: Partial<LiveState>) => void;

export function createCaptureState(store: StoreApi<LiveState>, publish: Publish, indicator: CaptureIndicator) {
  // The indicator's texts of the current session once active, and whether it is shown.
  let shown: LiveStartOptions | null = null;
  let up = false;

  const show = () => {
    const { status, capture } = store.getState();
    if (up || shown === null || status !== "active" || capture !== "on") return;
    up = true;
    indicator.start(shown.mode, shown.source, shown.consentConfirmed);
  };
  const hide = () => {
    if (!up) return;
    up = false;
    indicator.stop();
  };
  const down = (capture: "opening" | "lost" | "ended", problem: string | null) => {
    publish({ capture, captureProblem: problem, ...(capture !== "opening" ? { level: 0, liveCaption: "" } : {}) });
    hide();
  };
  // A stream open (or streaming) again has reconnected.
  const on = () => {
    publish({ capture: "on", captureProblem: null, reconnecting: null });
    show();
  };

  const state: CaptureState = {
    opening() {
      down("opening", null);
    },
    capturing() {
      if (store.getState().capture !== "on") on();
    },
    receiving() {
      if (store.getState().capture === "lost") on();
    },
    lost(words) {
      const { capture } = store.getState();
      if (capture === "on" || capture === "opening" || capture === "lost") down("lost", words);
    },
    ended(words) {
      down("ended", words);
    },
    active(options) {
      shown = options;
      show();
    },
    off() {
      shown = null;
      hide();
      publish({ capture: "off", captureProblem: null });
    },
    stopped() {
      const { capture, captureProblem, error } = store.getState();
      state.off();
      if (capture === "ended") publish({ error: captureProblem ?? error });
    },
  };
  return state;
}
