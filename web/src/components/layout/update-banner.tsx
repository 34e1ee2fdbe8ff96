// The update offer in the corner of the main window; the update itself runs in useAppUpdate,
// which never interrupts a capture or a live session.

import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { useAppUpdate, type UpdateStatus } from "@/hooks/use-app-update";

const TITLES: Record<Exclude<UpdateStatus, "idle">, string> = {
  available: "Update available",
  downloading: "Downloading update…",
  ready: "Update ready",
  error: "Update failed",
};

export function UpdateBanner() {
  const { status, update, progress, error, busy, armed, dismissed, relaunch, retry, dismiss } = useAppUpdate();
  if (dismissed || status === "idle" || update === null) return null;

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
            <Button size="sm" variant="outline" onClick={retry}>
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
