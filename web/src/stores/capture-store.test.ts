import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative } from "@/test/fake-native";
import { INACTIVE_CAPTURE, startCaptureStatusExchange, useCaptureStore } from "./capture-store";
import { useLiveActivityStore } from "./live-activity-store";

const capture = () => useCaptureStore.getState();

beforeEach(() => {
  useCaptureStore.setState({ ...INACTIVE_CAPTURE, owner: null });
  useLiveActivityStore.setState({ session: false, starting: false, active: false });
});
afterEach(removeBridge);

describe("capture store", () => {
  it("broadcasts start, transcribing and stop, but never the level", () => {
    const native = installFakeNative();
    capture().start("consent_meeting", "Computer audio · default", true);
    capture().setLevel(0.7);
    capture().setTranscribing(false);
    capture().stop();

    expect(native.emitted.map((e) => e.event)).toEqual(["capture:status", "capture:status", "capture:status"]);
    expect(native.emitted.map((e) => e.payload)).toEqual([
      {
        active: true,
        transcribing: true,
        mode: "consent_meeting",
        source: "Computer audio · default",
        consentConfirmed: true,
        level: 0,
      },
      {
        active: true,
        transcribing: false,
        mode: "consent_meeting",
        source: "Computer audio · default",
        consentConfirmed: true,
        level: 0.7,
      },
      INACTIVE_CAPTURE,
    ]);
  });

  it("the main window answers a status request; the overlay does not answer itself", async () => {
    const main = installFakeNative("main");
    const stop = await startCaptureStatusExchange("main");
    capture().start("microphone", null);
    main.emitted.length = 0;

    main.bridge.deliver("capture:request-status", null);
    stop();
    main.bridge.deliver("capture:request-status", null);
    expect(main.emitted).toEqual([
      {
        event: "capture:status",
        payload: { ...INACTIVE_CAPTURE, active: true, transcribing: true, mode: "microphone" },
      },
    ]);

    const overlay = installFakeNative("assistant");
    await startCaptureStatusExchange("assistant");
    overlay.bridge.deliver("capture:request-status", null);
    expect(overlay.emitted).toEqual([]);
  });

  it.each([
    [
      "is starting",
      () => {
        useLiveActivityStore.setState({ starting: true, active: true });
      },
      null,
    ],
    [
      "captures",
      () => {
        capture().start("consent_meeting", "Computer audio · default", true, "live");
      },
      "live",
    ],
  ] as const)(
    "refuses a practice start while a live session %s, and lets the session start over a practice",
    (_when, live, owner) => {
      live();
      expect(capture().start("microphone", "Default microphone", false, "practice")).toBe(false);
      expect(capture().owner).toBe(owner);

      useLiveActivityStore.setState({ starting: false, active: false });
      capture().stop();
      expect(capture().start("microphone", "Default microphone", false, "practice")).toBe(true);
      expect(capture().start("consent_meeting", "Computer audio · default", true, "live")).toBe(true);
      expect(capture()).toMatchObject({ mode: "consent_meeting", owner: "live" });
    },
  );

  it("does not broadcast outside the shell", () => {
    expect(() => {
      capture().start("microphone", null);
    }).not.toThrow();
    expect(capture().active).toBe(true);
  });
});
