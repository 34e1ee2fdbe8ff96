// Lab: quality tools for the answer engine, each behind its own advanced flag.

import { useRef, useState } from "react";
import { Icons } from "@/components/icons";
import { RequireProvider } from "@/components/require-provider";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { EmptyState } from "@/components/ui/empty-state";
import { PageHeader } from "@/components/ui/page-header";
import { Textarea } from "@/components/ui/textarea";
import { useSettingsStore } from "@/stores/settings-store";
import { useCompletedSessions } from "@/pages/reports/report-queries";
import {
  DEFAULT_EVAL_QUESTIONS,
  LabRun,
  exportSession,
  questionLines,
  replayQuestions,
  runEval,
  runReplay,
  type EvalRow,
  type Grounding,
  type ReplayRow,
} from "./lab-runs";

function LabGroundingBadge({ grounding }: { grounding: Grounding | undefined }) {
  if (grounding === "grounded") return <Badge variant="success">grounded</Badge>;
  if (grounding === "weak") return <Badge variant="warning">weak</Badge>;
  if (grounding === "no_profile") return <Badge variant="warning">no CV</Badge>;
  return null;
}

const avgVariant = (avg: number) => (avg >= 7 ? "success" : avg >= 4 ? "warning" : "destructive");
const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message !== "" ? error.message : fallback;

/** Running state shared by the two tools: progress, the current run and its outer error. */
function useLabRun<R>() {
  const [rows, setRows] = useState<R[]>([]);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = useRef<LabRun | null>(null);
  const start = async (
    total: number,
    body: (run: LabRun, onRows: (rows: R[]) => void) => Promise<void>,
    fallback: string,
  ) => {
    const current = new LabRun();
    run.current = current;
    setRows([]);
    setError(null);
    setProgress({ done: 0, total });
    try {
      await body(current, (next) => {
        setRows(next);
        setProgress({ done: next.length, total });
      });
    } catch (e) {
      setError(messageOf(e, fallback));
    } finally {
      setProgress(null);
    }
  };
  const stop = () => {
    run.current?.stop();
  };
  return { rows, progress, error, setError, start, stop, running: progress !== null };
}

function AnswerEvalCard() {
  const [text, setText] = useState(DEFAULT_EVAL_QUESTIONS);
  const lab = useLabRun<EvalRow>();
  const average = lab.rows.length === 0 ? null : lab.rows.reduce((n, r) => n + r.avg, 0) / lab.rows.length;

  const runIt = () => {
    const questions = questionLines(text);
    if (questions.length === 0) return;
    void lab.start(questions.length, (run, onRows) => runEval(questions, run, onRows), "Eval failed.");
  };

  return (
    <Card>
      <CardHeader>
        <CardTitle>Answer-quality eval</CardTitle>
        <CardDescription>
          Run sample questions through the answer engine and auto-score each (relevance, structure, honesty…) so you can
          tell if a change made answers better or worse. Uses your active CV for grounding.
        </CardDescription>
      </CardHeader>
      <CardContent className="space-y-3">
        <Textarea
          aria-label="Eval questions"
          rows={4}
          placeholder="One question per line"
          value={text}
          disabled={lab.running}
          onChange={(e) => {
            setText(e.target.value);
          }}
        />
        <div className="flex flex-wrap items-center gap-2">
          <Button disabled={lab.running} onClick={runIt}>
            {lab.progress !== null && <Icons.spinner className="animate-spin" />}
            {lab.progress !== null ? `Scoring ${String(lab.progress.done)}/${String(lab.progress.total)}…` : "Run eval"}
          </Button>
          {lab.running && (
            <Button variant="outline" onClick={lab.stop}>
              Stop
            </Button>
          )}
          {average !== null && <Badge variant="secondary">Avg {average.toFixed(1)}/10</Badge>}
        </div>
        {lab.error !== null && <p className="text-sm text-destructive">{lab.error}</p>}
        <div className="space-y-3">
          {lab.rows.map((row, i) => (
            <div key={i} data-slot="eval-row" className="space-y-1 rounded-lg border p-3">
              <div className="flex flex-wrap items-center gap-2">
                <span className="flex-1 text-sm font-medium">{row.question}</span>
                <LabGroundingBadge grounding={row.grounding} />
                <Badge variant={avgVariant(row.avg)}>{row.avg.toFixed(1)}</Badge>
              </div>
              <p className="whitespace-pre-line text-sm">{row.answer}</p>
              <p className="text-xs text-muted-foreground">▸ {row.feedback}</p>
            </div>
          ))}
        </div>
      </CardContent>
    </Card>
  );
}

function ReplayCard() {
  const sessions = useCompletedSessions();
  const [sessionId, setSessionId] = useState("");
  const lab = useLabRun<ReplayRow>();
  const entry = sessions.data?.find((e) => e.session.id === sessionId) ?? null;

  const replay = () => {
    if (entry === null) return;
    const questions = replayQuestions(entry.segments);
    if (questions.length === 0) {
      lab.setError("This session has no interviewer questions to replay.");
      return;
    }
    void lab.start(questions.length, (run, onRows) => runReplay(questions, run, onRows), "Replay failed.");
  };

  return (
    <Card>
      <CardHeader>
        <CardTitle>Record &amp; replay</CardTitle>
        <CardDescription>
          Every live session&apos;s transcript is saved. Re-run a past session&apos;s interviewer questions through the
          current answer engine — to reproduce an issue or check changes against a real interview. Export to JSON too.
        </CardDescription>
      </CardHeader>
      <CardContent className="space-y-3">
        {sessions.isPending ? (
          <p className="text-sm text-muted-foreground">Loading sessions…</p>
        ) : (sessions.data ?? []).length === 0 ? (
          <p className="text-sm text-muted-foreground">No completed sessions yet — run a Live Interview first.</p>
        ) : (
          <div className="flex flex-wrap items-center gap-2">
            <select
              aria-label="Session to replay"
              className="h-9 min-w-64 flex-1 rounded-md border border-input bg-background px-3 text-sm"
              value={sessionId}
              onChange={(e) => {
                setSessionId(e.target.value);
              }}
            >
              <option value="">Select a completed session…</option>
              {(sessions.data ?? []).map(({ session, segments }) => {
                const ended = session.endedAt === null ? Number.NaN : Date.parse(session.endedAt);
                const when = Number.isNaN(ended) ? session.id : new Date(ended).toLocaleString();
                return (
                  <option key={session.id} value={session.id}>
                    {when} · {segments.length} segments
                  </option>
                );
              })}
            </select>
            <Button disabled={entry === null || lab.running} onClick={replay}>
              {lab.progress !== null && <Icons.spinner className="animate-spin" />}
              {lab.progress !== null
                ? `Replaying ${String(lab.progress.done)}/${String(lab.progress.total)}…`
                : "Replay"}
            </Button>
            {lab.running && (
              <Button variant="outline" onClick={lab.stop}>
                Stop
              </Button>
            )}
            <Button
              variant="outline"
              size="icon"
              title="Export session JSON"
              aria-label="Export session JSON"
              disabled={entry === null}
              onClick={() => {
                if (entry !== null) exportSession(entry.session, entry.segments);
              }}
            >
              <Icons.download />
            </Button>
          </div>
        )}
        {lab.error !== null && <p className="text-sm text-destructive">{lab.error}</p>}
        <div className="space-y-3">
          {lab.rows.map((row, i) => (
            <div key={i} data-slot="replay-row" className="space-y-1 rounded-lg border p-3">
              <div className="flex items-center gap-2">
                <span className="flex-1 text-sm text-muted-foreground">Q: {row.question}</span>
                <LabGroundingBadge grounding={row.grounding} />
              </div>
              <p className="whitespace-pre-line text-sm">{row.answer}</p>
            </div>
          ))}
        </div>
      </CardContent>
    </Card>
  );
}

export function LabPage() {
  const evalHarness = useSettingsStore((s) => s.features.evalHarness);
  const recordReplay = useSettingsStore((s) => s.features.recordReplay);
  return (
    <div>
      <PageHeader
        title="Lab"
        description="Developer/quality tools for the interview engine. Enable them in Settings → Advanced."
      />
      {evalHarness || recordReplay ? (
        <RequireProvider feature="Lab tools">
          <div className="space-y-6">
            <p className="text-sm text-muted-foreground">
              These run real model calls (they cost tokens). Watch the cost meter in System → Logs.
            </p>
            {evalHarness && <AnswerEvalCard />}
            {recordReplay && <ReplayCard />}
          </div>
        </RequireProvider>
      ) : (
        <EmptyState
          title="No lab tools enabled"
          description="Turn on “Answer-quality eval” or “Record & replay” in Settings → Advanced to use this page."
        />
      )}
    </div>
  );
}
