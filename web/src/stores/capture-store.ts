// The capture indicator's state, shared between the windows: a window whose capture changes
// broadcasts its snapshot as "capture:status"; the overlay asks with "capture:request-status"
// and every other window answers. The level meter never leaves its window. Which part of this
// window started the capture stays here too: the Practice Lab may end only its own, never the
// live session's the candidate relies on, and may not start while a live session holds the
// capture or is starting one.

import { create } from "zustand";
import { emitEvent, listenEvent, type UnlistenFn } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { useLiveActivityStore } from "./live-activity-store";

export interface CaptureStatus {
  active: boolean;
  transcribing: boolean;
  mode: string | null;
  source: string | null;
  consentConfirmed: boolean;
  level: number;
}

/** What started the capture shown in this window. */
export type CaptureOwner = "live" | "practice";

export interface CaptureState extends CaptureStatus {
  /** Null while inactive, and in a window that only shows another window's capture. */
  owner: CaptureOwner | null;
  /**
   * Starts a capture; a practice one not while a live session holds the capture or is starting
   * one (false then, and nothing changes).
   */
  start: (mode: string | null, source: string | null, consentConfirmed?: boolean, owner?: CaptureOwner) => boolean;
  setTranscribing: (flag: boolean) => void;
  setLevel: (level: number) => void;
  /** Ends the capture; given an owner, only a capture that owner started. */
  stop: (owner?: CaptureOwner) => void;
  applyRemoteSnapshot: (status: CaptureStatus) => void;
}

export const INACTIVE_CAPTURE: CaptureStatus = {
  active: false,
  transcribing: false,
  mode: null,
  source: null,
  consentConfirmed: false,
  level: 0,
};

function captureSnapshot(state: CaptureStatus): CaptureStatus {
  const { active, transcribing, mode, source, consentConfirmed, level } = state;
  return { active, transcribing, mode, source, consentConfirmed, level };
}

/** Emits "capture:status" to every window; inside the shell only, without waiting. */
function broadcastCaptureStatus(status: CaptureStatus): void {
  if (!isDesktopShell()) return;
  emitEvent("capture:status", status);
}

/** The rule that keeps practice out of a live session's way: the session is starting or captures. */
const heldByLive = (capture: Pick<CaptureState, "active" | "owner">, liveActivity: boolean): boolean =>
  liveActivity || (capture.active && capture.owner === "live");

export const useCaptureStore = create<CaptureState>()((set, get) => {
  const broadcast = () => {
    broadcastCaptureStatus(captureSnapshot(get()));
  };
  return {
    ...INACTIVE_CAPTURE,
    owner: null,
    start(mode, source, consentConfirmed = false, owner = "live") {
      if (owner === "practice" && heldByLive(get(), useLiveActivityStore.getState().active)) return false;
      set({ active: true, transcribing: true, mode, source, consentConfirmed, owner });
      broadcast();
      return true;
    },
    setTranscribing(flag) {
      set({ transcribing: flag });
      broadcast();
    },
    setLevel(level) {
      set({ level });
    },
    stop(owner) {
      if (owner !== undefined && get().owner !== owner) return;
      set({ ...INACTIVE_CAPTURE, owner: null });
      broadcast();
    },
    applyRemoteSnapshot(status) {
      set(captureSnapshot(status));
    },
  };
});

/** Whether a live session holds this window's capture or is starting one: practice may not start. */
export function useCaptureHeldByLive(): boolean {
  const liveActivity = useLiveActivityStore((s) => s.active);
  return useCaptureStore((s) => heldByLive(s, liveActivity));
}

/**
 * Starts this window's part of the exchange: every window but the overlay answers status
 * requests. Resolves with the unsubscribe function (a no-op outside the shell).
 */
export async function startCaptureStatusExchange(windowLabel: string): Promise<UnlistenFn> {
  if (!isDesktopShell() || windowLabel === "assistant") return () => undefined;
  return listenEvent("capture:request-status", () => {
    broadcastCaptureStatus(captureSnapshot(useCaptureStore.getState()));
  });
}
