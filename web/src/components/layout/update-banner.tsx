// Finds, downloads and applies updates in the background. It never interrupts a capture or a
// live session: while one runs, the download waits and a relaunch is only armed.

import { useCallback, useEffect, useRef, useState } from "react";
import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { api, type UpdateHandle, type UpdateProgress } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { useCaptureStore } from "@/stores/capture-store";
import { useLiveActivityStore } from "@/stores/live-activity-store";

export type UpdateStatus = "idle" | "available" | "downloading" | "ready" | "error";

export const FIRST_CHECK_DELAY_MS = 12_000;
export const CHECK_INTERVAL_MS = 21_600_000;
export const DISMISSED_VERSION_KEY = "updateDismissedVersion";

function dismissedVersion(): string | null {
  try {
    return localStorage.getItem(DISMISSED_VERSION_KEY);
  } catch {
    return null;
  }
}

const TITLES: Record<Exclude<UpdateStatus, "idle">, string> = {
  available: "Update available",
  downloading: "Downloading update…",
  ready: "Update ready",
  error: "Update failed",
};

export function UpdateBanner() {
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

  const startDownload = useCallback((target: UpdateHandle) => {
    if (downloading.current) return;
    downloading.current = true;
    setStatus("downloading");
    setError(null);
    setProgress({ downloaded: 0 });
    api.updater
      .download(target, (p) => {
        setProgress(p);
      })
      .then(
        () => {
          setStatus("ready");
        },
        failed,
      )
      .finally(() => {
        downloading.current = false;
      });
  }, [failed]);

  useEffect(() => {
    if (status === "available" && update !== null && !busy) startDownload(update);
  }, [status, update, busy, startDownload]);

  useEffect(() => {
    if (armed && !busy && status === "ready" && update !== null && !relaunching.current) {
      relaunchNow(update);
    }
  }, [armed, busy, status, update, relaunchNow]);

  if (dismissed || status === "idle" || update === null) return null;

  const relaunch = () => {
    if (busy) setArmed(true);
    else relaunchNow(update);
  };
  const dismiss = () => {
    try {
      localStorage.setItem(DISMISSED_VERSION_KEY, update.info.version);
    } catch {
      // Without storage the version is dismissed for this run only.
    }
    setDismissed(true);
  };

  const total = progress?.total;
  const percent =
    total !== undefined && total > 0 ? Math.min(100, Math.round(((progress?.downloaded ?? 0) / total) * 100)) : null;

  let line: string;
  if (status === "available") {
    line = busy ? "It will download automatically when your session ends." : "Starting download…";
  } else if (status === "downloading") {
    line = "Installing in the background — you can keep working.";
  } else if (status === "ready") {
    line = busy && armed ? "Will relaunch automatically when your session ends." : "Relaunch to finish updating.";
  } else {
    line = error ?? "Update failed to download.";
  }

  const Icon =
    status === "downloading"
      ? Icons.spinner
      : status === "ready"
        ? Icons.checkCircle
        : status === "error"
          ? Icons.alert
          : Icons.downloadCloud;

  return (
    <div
      role="status"
      aria-live="polite"
      data-slot="update-banner"
      data-status={status}
      className="fixed bottom-4 left-4 z-50 w-[340px] max-w-[calc(100vw-32px)] rounded-xl border bg-card p-4 text-card-foreground shadow-lg"
    >
      <div className="flex items-start gap-3">
        <Icon className={status === "downloading" ? "size-5 animate-spin" : "size-5"} />
        <div className="min-w-0 flex-1 space-y-2">
          <div className="flex items-center gap-2">
            <span className="text-sm font-medium">{TITLES[status]}</span>
            <Badge variant="secondary">v{update.info.version}</Badge>
          </div>
          <p className="text-xs text-muted-foreground">{line}</p>
          {status === "downloading" && (
            <div className="flex items-center gap-2">
              <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-muted">
                <div
                  data-slot="update-progress"
                  className={percent === null ? "h-full w-full animate-pulse bg-primary" : "h-full bg-primary"}
                  style={percent === null ? undefined : { width: `${String(percent)}%` }}
                />
              </div>
              {percent !== null && <span className="text-xs tabular-nums">{percent}%</span>}
            </div>
          )}
          {status === "ready" && (
            <Button
              size="sm"
              disabled={busy && armed}
              title={busy ? "A live session is in progress" : undefined}
              onClick={relaunch}
            >
              {!busy ? "Relaunch to update" : armed ? "Relaunch armed" : "Relaunch when ready"}
            </Button>
          )}
          {status === "error" && (
            <Button
              size="sm"
              variant="outline"
              onClick={() => {
                startDownload(update);
              }}
            >
              Retry
            </Button>
          )}
        </div>
        {(status === "ready" || status === "error") && (
          <Button size="icon" variant="ghost" className="size-7" aria-label="Dismiss" onClick={dismiss}>
            <Icons.close />
          </Button>
        )}
      </div>
    </div>
  );
}
