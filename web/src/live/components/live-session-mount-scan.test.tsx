import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { mountedAt } from "@/test/live-session-mount";

let mounts = 0;
function DraftPage() {
  useEffect(() => {
    mounts++;
  }, []);
  return <input aria-label="notes" defaultValue="" />;
}

let native: FakeNative;
beforeEach(() => {
  mounts = 0;
  native = installFakeNative();
});
afterEach(() => {
  removeBridge();
});

// In this order: the first scan finds the session's code not loaded yet, the second finds it
// loaded (by the first).
describe("an overlay scan before the live page was visited", () => {
  it.each(["while the session's code loads", "with the session's code loaded"])(
    "mounts the session beside the page shown, which keeps its input (%s)",
    async () => {
      render(mountedAt("/notes", <DraftPage />));
      await waitFor(() => {
        expect(native.bridge.handlerCount("copilot:scan")).toBe(1);
      });
      fireEvent.change(screen.getByLabelText("notes"), { target: { value: "unsaved draft" } });
      act(() => {
        native.bridge.deliver("copilot:scan", { id: "scan-1", text: "Use a heap.", streaming: false });
      });
      // The session listens for scans itself once it is mounted.
      await waitFor(
        () => {
          expect(native.bridge.handlerCount("copilot:scan")).toBe(2);
        },
        { timeout: 20_000 },
      );
      expect([screen.getByLabelText<HTMLInputElement>("notes").value, mounts]).toEqual(["unsaved draft", 1]);
    },
    30_000,
  );
});
