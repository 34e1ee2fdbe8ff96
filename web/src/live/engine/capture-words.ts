// The words shown when the native capture run ends on its own. Its "stt:<id>:error" text is the
// native error's display ("io error: A backend-specific error has occurred: the sound server is
// not answering (it may be stopped or hung)"); the candidate reads what happened and what to do
// instead. The raw text stays in the call log.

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
