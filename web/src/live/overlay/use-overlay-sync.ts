// The overlay's only link to the live session: it listens for the capture snapshot and the
// copilot snapshot first, then asks the main window for both.

import { useEffect, useState } from "react";
import { emitEvent, listenEvent } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { createSubscriptions } from "@/lib/subscriptions";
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
    const subscriptions = createSubscriptions();
    const start = async () => {
      // The schema (and zod with it) loads only now: the page's first frame does not need it.
      const { captureStatusSchema } = await import("@/stores/capture-status-schema");
      if (subscriptions.isClosed()) return;
      await Promise.all([
        subscriptions.add(
          listenEvent("capture:status", (payload) => {
            const parsed = captureStatusSchema.safeParse(payload);
            if (parsed.success) useCaptureStore.getState().applyRemoteSnapshot(parsed.data);
          }),
        ),
        subscriptions.add(
          listenEvent("copilot:update", (payload) => {
            if (isUpdate(payload)) setUpdate(payload);
          }),
        ),
      ]);
      if (subscriptions.isClosed()) return;
      emitEvent("capture:request-status");
      emitEvent("copilot:request");
    };
    void start();
    return () => {
      subscriptions.close();
    };
  }, []);
  return update;
}
