import { act, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { fakeLiveSessionDeps } from "@/test/live-session-deps";
import { LiveSessionProvider, useLiveLevel, useLiveSessionContext, type LiveSessionContext } from "./use-live-session";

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
      result.current.start({
        mode: "consent_meeting",
        source: "Microphone · default",
        audioSource: "microphone",
        consentConfirmed: true,
      }),
    );
    expect([result.current.status, result.current.sttEngine?.label, useLiveActivityStore.getState().active]).toEqual([
      "active",
      "Cloud · whisper-1",
      true,
    ]);
    unmount();
    expect([audioStop.mock.calls.length, useLiveActivityStore.getState().active]).toEqual([1, false]);
  });

  it("a level event re-renders what shows the level, not what reads the session", async () => {
    const handlers = new Map<string, (payload: never) => void>();
    const { deps } = fakeLiveSessionDeps({
      listen: (name, handler) => {
        handlers.set(name, handler);
        return Promise.resolve(() => undefined);
      },
    });
    const seen: { live?: LiveSessionContext } = {};
    let pageRenders = 0;
    function Page() {
      const live = useLiveSessionContext();
      seen.live = live;
      pageRenders++;
      return <p>{live.status}</p>;
    }
    function Meter() {
      return <p data-testid="meter">{useLiveLevel()}</p>;
    }
    render(
      <LiveSessionProvider makeDeps={() => deps}>
        <Page />
        <Meter />
      </LiveSessionProvider>,
    );
    await act(() =>
      seen.live?.start({
        mode: "consent_meeting",
        source: "Microphone · default",
        audioSource: "microphone",
        consentConfirmed: true,
      }),
    );
    const level = [...handlers.entries()].find(([name]) => name.endsWith(":level"))?.[1] as (e: {
      rms: number;
    }) => void;
    const before = pageRenders;
    act(() => {
      level({ rms: 0.25 });
      level({ rms: 0.5 });
    });
    expect([pageRenders - before, screen.getByTestId("meter").textContent, seen.live?.level]).toEqual([0, "0.5", 0.5]);
  });
});
