// Picks a completed session and turns its transcript into a stored report.

import { useState } from "react";
import { Link } from "react-router";
import { Icons } from "@/components/icons";
import { RequireProvider } from "@/components/require-provider";
import { Badge } from "@/components/ui/badge";
import { Button, buttonVariants } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
} from "@/components/ui/dialog";
import { EmptyState } from "@/components/ui/empty-state";
import { ROUTES } from "@/config/constants";
import type { Report } from "@/data/schemas";
import { cn, formatRelativeTime } from "@/lib/utils";
import { useCompletedSessions, useGenerateReport, type CompletedSession } from "./report-queries";
import { sessionLabel } from "./report-text";

function ReportSessionPicker({
  selectedId,
  onSelect,
  disabled,
}: {
  selectedId: string | null;
  onSelect: (entry: CompletedSession) => void;
  disabled: boolean;
}) {
  const sessions = useCompletedSessions();
  if (sessions.isPending) return <p className="text-sm text-muted-foreground">Loading sessions…</p>;
  if (sessions.isError)
    return <p className="text-sm text-destructive">Could not load sessions. Try again from a desktop build.</p>;
  if (sessions.data.length === 0) {
    return (
      <EmptyState
        title="No completed sessions yet"
        description="Run a Live Interview session first — once it ends, its transcript can be turned into a report here."
        action={
          <Link to={ROUTES.live} className={buttonVariants({ variant: "outline", size: "sm" })}>
            Go to Live Interview
          </Link>
        }
      />
    );
  }
  return (
    <div className="max-h-[18rem] space-y-1 overflow-y-auto">
      {sessions.data.map((entry) => {
        const { session, segments } = entry;
        const selected = session.id === selectedId;
        return (
          <button
            key={session.id}
            type="button"
            disabled={disabled}
            aria-pressed={selected}
            className={cn(
              "flex w-full items-center gap-2 rounded-md border px-3 py-2 text-left text-sm hover:bg-accent disabled:opacity-50",
              selected && "border-primary bg-primary/10",
            )}
            onClick={() => {
              onSelect(entry);
            }}
          >
            <div className="min-w-0 flex-1">
              <div className="truncate font-medium">{sessionLabel(session)}</div>
              <div className="text-xs text-muted-foreground">
                {formatRelativeTime(session.endedAt ?? "")} · {segments.length}{" "}
                {segments.length === 1 ? "segment" : "segments"}
              </div>
            </div>
            {entry.hasReport && <Badge variant="outline">reported</Badge>}
            {selected && <Icons.check className="size-4 text-primary" />}
          </button>
        );
      })}
    </div>
  );
}

export function GenerateReportDialog({ onGenerated }: { onGenerated: (report: Report) => void }) {
  const [open, setOpen] = useState(false);
  const [selected, setSelected] = useState<CompletedSession | null>(null);
  const generate = useGenerateReport();
  const running = generate.isPending;
  const error = generate.error;

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (!next) generate.reset();
      }}
    >
      <DialogTrigger asChild>
        <Button>
          <Icons.sparkles />
          Generate from a session
        </Button>
      </DialogTrigger>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Generate a report</DialogTitle>
          <DialogDescription>
            Pick a completed live session. Its transcript becomes the context for a structured, evidence-grounded
            report.
          </DialogDescription>
        </DialogHeader>
        <RequireProvider feature="Report generation">
          <div className="space-y-3">
            <ReportSessionPicker selectedId={selected?.session.id ?? null} onSelect={setSelected} disabled={running} />
            {selected?.segments.length === 0 && (
              <p className="text-sm text-warning">
                This session has no transcript segments — the report will be thin. Pick a session with captured dialogue
                for the best result.
              </p>
            )}
            {error !== null && (
              <p className="text-sm text-destructive">
                {error instanceof Error && error.message !== "" ? error.message : "Failed to generate the report."}
              </p>
            )}
            <DialogFooter>
              <Button
                disabled={selected === null || running}
                onClick={() => {
                  if (selected === null) return;
                  generate.mutate(selected, {
                    onSuccess: (report) => {
                      setOpen(false);
                      onGenerated(report);
                    },
                  });
                }}
              >
                {running && <Icons.spinner className="animate-spin" />}
                {running ? "Generating…" : "Generate report"}
              </Button>
            </DialogFooter>
          </div>
        </RequireProvider>
      </DialogContent>
    </Dialog>
  );
}
