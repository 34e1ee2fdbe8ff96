// Post-Session Reports: reports generated from completed live sessions, a list and one in
// detail.

import { useState } from "react";
import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { EmptyState } from "@/components/ui/empty-state";
import { PageHeader } from "@/components/ui/page-header";
import type { Report } from "@/data/schemas";
import { cn } from "@/lib/utils";
import { GenerateReportDialog } from "./generate-report-dialog";
import { ReportDetail } from "./report-detail";
import { useDeleteReport, useReports } from "./report-queries";
import { scoreTone } from "./report-text";

function ReportListItem({ report, selected, onSelect }: { report: Report; selected: boolean; onSelect: () => void }) {
  return (
    <button
      type="button"
      aria-current={selected ? "true" : undefined}
      className={cn(
        "w-full space-y-1 rounded-md border px-3 py-2 text-left hover:bg-accent",
        selected && "border-primary bg-primary/10",
      )}
      onClick={onSelect}
    >
      <div className="flex items-start justify-between gap-2">
        <span title={report.title} className="line-clamp-2 min-w-0 flex-1 text-sm font-medium wrap-break-word">
          {report.title}
        </span>
        <Badge variant={scoreTone(report.overallScore)}>{report.overallScore}</Badge>
      </div>
      <p className="line-clamp-2 text-xs text-muted-foreground wrap-break-word">{report.summary}</p>
    </button>
  );
}

export function ReportsPage() {
  const reports = useReports();
  const remove = useDeleteReport();
  const [chosenId, setChosenId] = useState<string | null>(null);
  const list = reports.data ?? [];
  const chosen = list.find((r) => r.id === chosenId);
  // A missing choice falls back to the first report, but not while a refetch may bring it.
  const selected = chosen ?? (reports.isFetching && chosenId !== null ? undefined : list[0]);

  const dialog = (
    <GenerateReportDialog
      onGenerated={(report) => {
        setChosenId(report.id);
      }}
    />
  );

  let body;
  if (reports.isPending) {
    body = (
      <div className="flex items-center gap-2 text-sm text-muted-foreground">
        <Icons.spinner className="size-4 animate-spin" /> Loading reports…
      </div>
    );
  } else if (reports.isError) {
    body = (
      <p className="text-sm text-destructive">
        Could not load reports. Reports are stored locally and require the desktop app.
      </p>
    );
  } else if (list.length === 0) {
    body = (
      <EmptyState
        title="No reports yet"
        description="After a live interview session ends, generate a report from its transcript. Use “Generate from a session” above to get started."
        action={dialog}
      />
    );
  } else {
    body = (
      <div className="grid gap-6 lg:grid-cols-[20rem_1fr]">
        <Card className="gap-3">
          <CardHeader className="flex-row items-center justify-between">
            <CardTitle>Reports</CardTitle>
            <Badge variant="secondary">{list.length}</Badge>
          </CardHeader>
          <CardContent className="max-h-[70vh] space-y-2 overflow-y-auto">
            {list.map((report) => (
              <ReportListItem
                key={report.id}
                report={report}
                selected={report.id === selected?.id}
                onSelect={() => {
                  setChosenId(report.id);
                }}
              />
            ))}
          </CardContent>
        </Card>
        {selected === undefined ? (
          <EmptyState title="Select a report" description="Choose a report from the list to view its details." />
        ) : (
          <ReportDetail
            key={selected.id}
            report={selected}
            deleting={remove.isPending}
            onDelete={() => {
              remove.mutate(selected.id);
            }}
          />
        )}
      </div>
    );
  }

  return (
    <div>
      <PageHeader
        title="Post-Session Reports"
        description="Turn a completed live interview into a structured report: scores, strengths, improved answers, a follow-up email, and a next-prep plan."
        actions={dialog}
      />
      {body}
    </div>
  );
}
