// The background update of the application as a state machine: check 12 s after mount and
// every 6 hours, download as soon as no capture or live session runs, and relaunch on request,
// or, when asked during a session, once it ends. A dismissed version is never offered again.
//
//   idle -> available -> downloading -> ready -> (relaunch)
//                             |-> error -> (retry) downloading

import { useCallback, useEffect, useRef, useState } from "react";
import { api, type UpdateHandle, type UpdateProgress } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { useCaptureStore } from "@/stores/capture-store";
import { useLiveActivityStore } from "@/stores/live-activity-store";

export type UpdateStatus = "idle" | "available" | "downloading" | "ready" | "error";

export const FIRST_CHECK_DELAY_MS = 12_000;
export const CHECK_INTERVAL_MS = 21_600_000;
export const DISMISSED_VERSION_KEY = "updateDismissedVersion";

export interface AppUpdate {
  status: UpdateStatus;
  /** The offered update; null until one is found. */
  update: UpdateHandle | null;
  progress: UpdateProgress | null;
  error: string | null;
  /** A capture or live session runs: downloads wait and a relaunch is only armed. */
  busy: boolean;
  /** A relaunch was asked for during a session and follows when it ends. */
  armed: boolean;
  dismissed: boolean;
  /** Relaunches now, or arms the relaunch while busy. */
  relaunch: () => void;
  /** Starts the download again after a failure. */
  retry: () => void;
  /** Hides the offer and never offers this version again. */
  dismiss: () => void;
}

function dismissedVersion(): string | null {
  try {
    return localStorage.getItem(DISMISSED_VERSION_KEY);
  } catch {
    return null;
  }
}

export function useAppUpdate(): AppUpdate {
  const captureActive = useCaptureStore((s) => s.active);
  const liveActive = useLiveActivityStore((s) => s.active);
  const busy = captureActive || liveActive;

  const [status, setStatus] = useState<UpdateStatus>("idle");
  const [update, setUpdate] = useState<UpdateHandle | null>(null);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [armed, setArmed] = useState(false);
  const checking = useRef(false);
  const held = useRef<UpdateHandle | null>(null);
  const downloading = useRef(false);
  const relaunching = useRef(false);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let alive = true;
    const check = async () => {
      if (checking.current || held.current !== null) return;
      checking.current = true;
      try {
        const found = await api.updater.check();
        if (!alive || found === null || found.info.version === dismissedVersion()) return;
        held.current = found;
        setUpdate(found);
        setStatus("available");
      } finally {
        checking.current = false;
      }
    };
    let interval: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      void check();
      interval = setInterval(() => void check(), CHECK_INTERVAL_MS);
    }, FIRST_CHECK_DELAY_MS);
    return () => {
      alive = false;
      clearTimeout(first);
      clearInterval(interval);
    };
  }, []);

  const failed = useCallback((reason: unknown) => {
    const message = reason instanceof Error && reason.message !== "" ? reason.message : null;
    setError(message ?? "Update failed to download.");
    setStatus("error");
  }, []);

  const relaunchNow = useCallback(
    (target: UpdateHandle) => {
      relaunching.current = true;
      api.updater.install(target).catch((reason: unknown) => {
        relaunching.current = false;
        failed(reason);
      });
    },
    [failed],
  );

  const startDownload = useCallback(
    (target: UpdateHandle) => {
      if (downloading.current) return;
      downloading.current = true;
      setStatus("downloading");
      setError(null);
      setProgress({ downloaded: 0 });
      api.updater
        .download(target, (p) => {
          setProgress(p);
        })
        .then(() => {
          setStatus("ready");
        }, failed)
        .finally(() => {
          downloading.current = false;
        });
    },
    [failed],
  );

  useEffect(() => {
    if (status === "available" && update !== null && !busy) startDownload(update);
  }, [status, update, busy, startDownload]);

  useEffect(() => {
    if (armed && !busy && status === "ready" && update !== null && !relaunching.current) {
      relaunchNow(update);
    }
  }, [armed, busy, status, update, relaunchNow]);

  const relaunch = useCallback(() => {
    if (update === null) return;
    if (busy) setArmed(true);
    else relaunchNow(update);
  }, [busy, update, relaunchNow]);

  const retry = useCallback(() => {
    if (update !== null) startDownload(update);
  }, [update, startDownload]);

  const dismiss = useCallback(() => {
    if (update === null) return;
    try {
      localStorage.setItem(DISMISSED_VERSION_KEY, update.info.version);
    } catch {
      // Without storage the version is dismissed for this run only.
    }
    setDismissed(true);
  }, [update]);

  return { status, update, progress, error, busy, armed, dismissed, relaunch, retry, dismiss };
}
