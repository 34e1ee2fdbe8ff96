import { describe, expect, it } from "vitest";
import {
  DEVICE_GONE,
  DEVICE_UNSUPPORTED,
  NO_MICROPHONE,
  SERVER_NOT_ANSWERING,
  SERVER_UNREACHABLE,
  captureEndedText,
} from "./capture-state";

describe("captureEndedText", () => {
  it.each([
    [
      "io error: A backend-specific error has occurred: the sound server is not answering (it may be stopped or hung)",
      SERVER_NOT_ANSWERING,
    ],
    ["io error: A backend-specific error has occurred: Connection refused", SERVER_UNREACHABLE],
    ["io error: A backend-specific error has occurred: Connection terminated", SERVER_UNREACHABLE],
    ["io error: The requested device is no longer available. For example, it has been unplugged.", DEVICE_GONE],
    [
      'not found: audio input device "TestMic" is no longer available. System audio is captured from the monitor…',
      DEVICE_GONE,
    ],
    ["io error: no input audio device available", NO_MICROPHONE],
    ["io error: The requested stream configuration is not supported by the device.", DEVICE_UNSUPPORTED],
    ["unsupported: sample format I32", DEVICE_UNSUPPORTED],
    [
      "unsupported: System audio is captured from the monitor of an output device, and no such monitor was found.",
      "Listening stopped: System audio is captured from the monitor of an output device, and no such monitor was found.",
    ],
    [
      "io error: audio run failed: bad_alloc",
      "Listening stopped: the audio capture failed (audio run failed: bad_alloc) — check your sound settings, then press Start again.",
    ],
    ["", "Listening stopped: the audio capture failed — check your sound settings, then press Start again."],
  ])("%j", (raw, words) => {
    expect(captureEndedText(raw)).toBe(words);
  });

  it("never shows the native kind or the backend's preamble", () => {
    for (const raw of [
      "io error: A backend-specific error has occurred: Timeout",
      "io error: A backend-specific error has occurred: the sound server is not answering (it may be stopped or hung)",
      "io error: WAV write failed",
    ]) {
      const words = captureEndedText(raw);
      expect(words).not.toMatch(/io error|backend-specific/);
      expect(words).toMatch(/^Listening stopped: /);
    }
  });
});
