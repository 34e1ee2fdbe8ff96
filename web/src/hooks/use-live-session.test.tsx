import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import type { LiveSessionDeps } from "@/live/session";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { LiveSessionProvider, useLiveSessionContext } from "./use-live-session";

function fakeDeps() {
  const audioStop = vi.fn(() => Promise.resolve(null));
  const deps = {
    isDesktopApp: () => true,
    settings: () => ({
      hasApiKey: true,
      accountConnected: false,
      provider: "openai",
      sttRealtime: false,
      localWhisper: false,
      diarization: false,
      localSttModelId: "",
      modelStt: "",
      accountBaseUrl: "",
      appVersion: "",
      watchScreen: false,
      pushToAnswer: false,
    }),
    answerSettings: () => ({ watchScreen: false, dualModel: false, accountConnected: false, deepModel: "", deepReasoningEffort: "" }),
    smartTriage: () => false,
    providerReady: () => true,
    getSetting: () => Promise.resolve(null),
    getSecret: () => Promise.resolve(null),
    audioStart: () => Promise.resolve(null),
    audioStop,
    screenWatchStart: () => Promise.resolve(null),
    screenWatchStop: () => Promise.resolve(null),
    listen: () => Promise.resolve(() => undefined),
    putLiveSession: () => Promise.resolve(null),
    putTranscript: () => Promise.resolve(null),
    transcribeChunk: () => Promise.resolve({ text: "" }),
    capture: { start: vi.fn(), setLevel: vi.fn(), stop: vi.fn() },
    hideAssistantWindow: () => Promise.resolve(),
    log: vi.fn(),
    debug: vi.fn(),
    warn: vi.fn(),
    newId: () => crypto.randomUUID(),
    nowIso: () => new Date().toISOString(),
    now: () => Date.now(),
    triageTurn: () => Promise.resolve(null),
    retrieveEvidenceSafe: () => Promise.resolve([]),
    generateLiveAnswer: () => Promise.resolve({ text: "", grounding: "grounded" as const }),
    answerFromScreen: () => Promise.resolve(""),
  } satisfies LiveSessionDeps;
  return { deps, audioStop };
}

describe("useLiveSessionContext", () => {
  it("fails outside the provider with its message", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => renderHook(() => useLiveSessionContext())).toThrow(
      "useLiveSessionContext must be used within <LiveSessionProvider>",
    );
  });

  it("publishes the session state, follows it in the activity flag and stops capture on teardown", async () => {
    const { deps, audioStop } = fakeDeps();
    const wrapper = ({ children }: { children: ReactNode }) => (
      <LiveSessionProvider makeDeps={() => deps}>{children}</LiveSessionProvider>
    );
    const { result, unmount } = renderHook(() => useLiveSessionContext(), { wrapper });
    expect(result.current.status).toBe("idle");
    await act(() =>
      result.current.start({ mode: "consent_meeting", source: "Microphone · default", audioSource: "microphone", consentConfirmed: true }),
    );
    expect([result.current.status, result.current.sttEngine?.label, useLiveActivityStore.getState().active]).toEqual([
      "active",
      "Cloud · whisper-1",
      true,
    ]);
    unmount();
    expect([audioStop.mock.calls.length, useLiveActivityStore.getState().active]).toEqual([1, false]);
  });
});
