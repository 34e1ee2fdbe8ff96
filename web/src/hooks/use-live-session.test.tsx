import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { fakeLiveSessionDeps } from "@/test/live-session-deps";
import { LiveSessionProvider, useLiveSessionContext } from "./use-live-session";

function fakeDeps() {
  const audioStop = vi.fn(() => Promise.resolve(null));
  return { deps: fakeLiveSessionDeps({ audioStop }).deps, audioStop };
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
