// One report in full: score and verdict, counts, strengths and gaps, improved answers, the
// follow-up e-mail and a plan whose tasks can be ticked for as long as the report is shown.

import { useState } from "react";
import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { ScoreRing } from "@/components/ui/score-ring";
import type { Report } from "@/data/schemas";
import { clamp, cn } from "@/lib/utils";
import { CopyTextButton } from "./copy-text-button";
import { improvedAnswersText, planText, reportVerdict, scoreTone, type ScoreTone } from "./report-text";

const TONE_TEXT: Record<ScoreTone, string> = {
  success: "text-success",
  warning: "text-warning",
  destructive: "text-destructive",
};
const TONE_BAR: Record<ScoreTone, string> = {
  success: "bg-success",
  warning: "bg-warning",
  destructive: "bg-destructive",
};

function ReportStat({ label, value }: { label: string; value: number }) {
  return (
    <div className="rounded-xl border p-3">
      <div className="text-2xl font-semibold tabular-nums">{value}</div>
      <div className="text-xs text-muted-foreground">{label}</div>
    </div>
  );
}

/** A titled list; `checked` marks each item with a check (strengths, not gaps). */
function ListCard({
  title,
  items,
  empty,
  checked,
}: {
  title: string;
  items: string[];
  empty: string;
  checked: boolean;
}) {
  return (
    <Card>
      <CardHeader>
        <CardTitle>{title}</CardTitle>
      </CardHeader>
      <CardContent>
        {items.length === 0 ? (
          <p className="text-sm text-muted-foreground">{empty}</p>
        ) : (
          <ul className={cn("space-y-1.5 text-sm wrap-break-word", !checked && "list-disc pl-5")}>
            {items.map((item, i) =>
              checked ? (
                <li key={i} className="flex gap-2 [&_svg]:mt-0.5 [&_svg]:size-4 [&_svg]:shrink-0">
                  <Icons.check className="text-success" />
                  <span className="min-w-0">{item}</span>
                </li>
              ) : (
                <li key={i}>{item}</li>
              ),
            )}
          </ul>
        )}
      </CardContent>
    </Card>
  );
}

export function ReportDetail({
  report,
  onDelete,
  deleting,
}: {
  report: Report;
  onDelete: () => void;
  deleting: boolean;
}) {
  // Keyed by the page on the report's id, so the ticks start empty for each report.
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const tone = scoreTone(report.overallScore);
  const totalTasks = report.nextPlan.reduce((n, day) => n + day.tasks.length, 0);
  const toggle = (key: string) => {
    setTicked((current) => {
      const next = new Set(current);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  };

  return (
    <div className="min-w-0 space-y-4">
      <Card>
        <CardContent className="flex gap-4">
          <div className="min-w-0 flex-1 space-y-2">
            <div className="flex flex-wrap items-center gap-2">
              <h2 className="min-w-0 text-lg font-semibold wrap-break-word">{report.title}</h2>
              <Badge variant={tone}>{report.overallScore}/100</Badge>
            </div>
            <div className={cn("text-sm font-medium", TONE_TEXT[tone])}>{reportVerdict(report.overallScore)}</div>
            <p className="text-sm text-muted-foreground">{report.summary}</p>
            <div className="h-2 w-full overflow-hidden rounded-full bg-muted">
              <div
                className={cn("h-full transition-[width] duration-700", TONE_BAR[tone])}
                style={{ width: `${String(clamp(report.overallScore, 0, 100))}%` }}
              />
            </div>
          </div>
          <div className="flex flex-col items-center gap-2">
            <ScoreRing value={report.overallScore} label="overall" />
            <Button
              variant="ghost"
              size="icon"
              title="Delete report"
              aria-label="Delete report"
              disabled={deleting}
              onClick={onDelete}
            >
              {deleting ? <Icons.spinner className="animate-spin" /> : <Icons.trash />}
            </Button>
          </div>
        </CardContent>
      </Card>
      <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
        <ReportStat label="Strengths" value={report.strengths.length} />
        <ReportStat label="To improve" value={report.weaknesses.length} />
        <ReportStat label="Improved answers" value={report.improvedAnswers.length} />
        <ReportStat label="Plan tasks" value={totalTasks} />
      </div>
      <div className="grid gap-4 md:grid-cols-2">
        <ListCard title="Strengths" items={report.strengths} empty="No notable strengths captured." checked />
        <ListCard title="Areas to improve" items={report.weaknesses} empty="No weak areas flagged." checked={false} />
      </div>
      {report.improvedAnswers.length > 0 && (
        <Card>
          <CardHeader className="flex-row items-center justify-between">
            <CardTitle>
              Improved answers <Badge variant="secondary">{report.improvedAnswers.length}</Badge>
            </CardTitle>
            <CopyTextButton
              text={improvedAnswersText(report.improvedAnswers)}
              label="Copy all"
              title="Copy all improved answers"
            />
          </CardHeader>
          <CardContent className="space-y-4">
            <p className="rounded-md border border-warning/40 bg-warning/10 p-2 text-xs text-warning">
              AI-suggested phrasings — these are not verified against your evidence. Confirm every employer, project,
              and metric reflects your real experience before using them.
            </p>
            {report.improvedAnswers.map((answer, i) => (
              <div key={i} className="space-y-1">
                <div className="flex items-center gap-2">
                  <Badge variant="outline">Q{i + 1}</Badge>
                  <span className="flex-1 text-sm font-medium">{answer.question}</span>
                  <CopyTextButton
                    text={answer.improved}
                    size="icon"
                    variant="ghost"
                    title={`Copy improved answer ${String(i + 1)}`}
                  />
                </div>
                <p className="whitespace-pre-line text-sm text-muted-foreground">{answer.improved}</p>
              </div>
            ))}
          </CardContent>
        </Card>
      )}
      {report.followupEmail !== "" && (
        <Card>
          <CardHeader className="flex-row items-center justify-between">
            <CardTitle>Follow-up email</CardTitle>
            <CopyTextButton text={report.followupEmail} title="Copy follow-up email" />
          </CardHeader>
          <CardContent className="space-y-2">
            <p className="text-xs text-muted-foreground">
              A short thank-you you can send within 24 hours. Personalise the names and one specific detail before
              sending.
            </p>
            <pre className="whitespace-pre-wrap rounded-md bg-muted p-3 font-sans text-sm">{report.followupEmail}</pre>
          </CardContent>
        </Card>
      )}
      {report.nextPlan.length > 0 && (
        <Card>
          <CardHeader className="flex-row items-center justify-between">
            <CardTitle className="flex items-center gap-2">
              Next-prep plan
              {totalTasks > 0 && (
                <Badge variant="secondary">
                  {ticked.size}/{totalTasks} done
                </Badge>
              )}
            </CardTitle>
            <CopyTextButton text={planText(report.nextPlan)} label="Copy plan" title="Copy the full plan" />
          </CardHeader>
          <CardContent className="space-y-4">
            {report.nextPlan.map((day, d) => (
              <div key={d} className="flex gap-3">
                <span className="flex size-7 shrink-0 items-center justify-center rounded-full border text-xs font-semibold">
                  {d + 1}
                </span>
                <div className="flex-1 space-y-1.5">
                  <div className="flex flex-wrap items-center gap-2">
                    {day.day !== "" && <Badge variant="outline">{day.day}</Badge>}
                    <span className="text-sm font-medium">{day.focus}</span>
                  </div>
                  {day.tasks.map((task, t) => {
                    const key = `${String(d)}-${String(t)}`;
                    const done = ticked.has(key);
                    return (
                      <button
                        key={key}
                        type="button"
                        aria-pressed={done}
                        className={cn(
                          "flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-sm hover:bg-accent [&_svg]:size-4",
                          done && "text-muted-foreground line-through",
                        )}
                        onClick={() => {
                          toggle(key);
                        }}
                      >
                        {done ? (
                          <Icons.checkCircle className="text-success" />
                        ) : (
                          <span className="size-4 rounded-full border" />
                        )}
                        {task}
                      </button>
                    );
                  })}
                </div>
              </div>
            ))}
          </CardContent>
        </Card>
      )}
    </div>
  );
}
