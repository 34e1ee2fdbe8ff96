// The overlay's only link to the live session: it listens for the capture snapshot and the
// copilot snapshot first, then asks the main window for both.

import { useEffect, useState } from "react";
import { EVENTS } from "@/config/events";
import { emitEvent, listenEvent, type UnlistenFn } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import type { CopilotUpdate } from "@/live/engine/copilot-publisher";
import { useCaptureStore } from "@/stores/capture-store";

function isUpdate(payload: unknown): payload is CopilotUpdate {
  if (typeof payload !== "object" || payload === null) return false;
  const { active, cards } = payload as Partial<CopilotUpdate>;
  return typeof active === "boolean" && Array.isArray(cards);
}

/** The last CopilotUpdate received (null before the first and outside the shell). */
export function useOverlaySync(): CopilotUpdate | null {
  const [update, setUpdate] = useState<CopilotUpdate | null>(null);
  useEffect(() => {
    if (!isDesktopShell()) return;
    let disposed = false;
    // Read through a call: the awaits below may see teardown happen.
    const isDisposed = () => disposed;
    const unlisteners: UnlistenFn[] = [];
    const keep = (unlisten: UnlistenFn) => {
      // A registration completing after teardown is undone at once.
      if (disposed) unlisten();
      else unlisteners.push(unlisten);
    };
    const start = async () => {
      // The schema (and zod with it) loads only now: the page's first frame does not need it.
      const { captureStatusSchema } = await import("@/stores/capture-status-schema");
      if (isDisposed()) return;
      await Promise.allSettled([
        listenEvent(EVENTS.captureStatus, (payload) => {
          const parsed = captureStatusSchema.safeParse(payload);
          if (parsed.success) useCaptureStore.getState().applyRemoteSnapshot(parsed.data);
        }).then(keep),
        listenEvent(EVENTS.copilotUpdate, (payload) => {
          if (isUpdate(payload)) setUpdate(payload);
        }).then(keep),
      ]);
      if (isDisposed()) return;
      emitEvent(EVENTS.captureRequestStatus);
      emitEvent(EVENTS.copilotRequest);
    };
    void start();
    return () => {
      disposed = true;
      for (const unlisten of unlisteners.splice(0)) unlisten();
    };
  }, []);
  return update;
}
