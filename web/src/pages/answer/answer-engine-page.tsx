// The Evidence-Based Answer Engine: one typed question at a time, answered in a chosen style
// from the evidence retrieved from the store. The history lives on the page only.

import { useRef, useState } from "react";
import type { EvidenceAnswer } from "@/ai";
import { Icons } from "@/components/icons";
import { RequireProvider } from "@/components/require-provider";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { EmptyState } from "@/components/ui/empty-state";
import { Field } from "@/components/ui/field";
import { NativeSelect } from "@/components/ui/native-select";
import { PageHeader } from "@/components/ui/page-header";
import { Textarea } from "@/components/ui/textarea";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "@/components/ui/tooltip";
import { ANSWER_STYLES, type AnswerStyleId } from "@/config/constants";
import { newId } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settings-store";
import { answerQuestion, chipLabel, EXAMPLE_QUESTIONS } from "./answer";
import { EvidenceAnswerCard } from "./evidence-answer-card";

interface HistoryEntry {
  id: string;
  question: string;
  style: AnswerStyleId;
  answer: EvidenceAnswer;
}

const styleLabel = (id: string) => ANSWER_STYLES.find((s) => s.id === id)?.label ?? id;
const STYLE_OPTIONS = ANSWER_STYLES.map((s) => ({ value: s.id, label: s.label }));

export function AnswerEnginePage() {
  // One timing for the page's tooltips: the shortcut hint and every evidence chip.
  return (
    <TooltipProvider>
      <RequireProvider feature="The Answer Engine">
        <AnswerEngine />
      </RequireProvider>
    </TooltipProvider>
  );
}

function AnswerEngine() {
  const threshold = useSettingsStore((s) => s.retrievalThreshold);
  const input = useRef<HTMLTextAreaElement>(null);
  const [question, setQuestion] = useState("");
  const [style, setStyle] = useState<AnswerStyleId>("normal-60s");
  const [history, setHistory] = useState<HistoryEntry[]>([]);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const canSubmit = question.trim() !== "" && !running;

  async function submit() {
    const asked = question.trim();
    if (asked === "" || running) return;
    setRunning(true);
    setError(null);
    try {
      const answer = await answerQuestion(asked, style, threshold);
      setHistory((h) => [{ id: newId(), question: asked, style, answer }, ...h]);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setRunning(false);
    }
  }

  return (
    <div>
      <PageHeader
        title="Evidence-Based Answer Engine"
        description="Ask any interview question and get an answer grounded only in your real evidence — never fabricated. Unsupported topics get an honest, diplomatic answer with a clear warning."
        actions={
          history.length > 0 ? (
            <Button
              variant="outline"
              onClick={() => {
                setHistory([]);
              }}
            >
              Clear all
            </Button>
          ) : undefined
        }
      />
      <div className="grid gap-6 lg:grid-cols-[minmax(0,420px)_1fr]">
        <Card className="h-fit">
          <CardHeader>
            <CardTitle>Compose</CardTitle>
          </CardHeader>
          <CardContent className="space-y-4">
            <Field htmlFor="answer-question" label="Interview question">
              <Textarea
                id="answer-question"
                ref={input}
                className="min-h-32"
                placeholder="Paste or type the question you want a grounded answer for…"
                value={question}
                disabled={running}
                onChange={(e) => {
                  setQuestion(e.target.value);
                }}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                    e.preventDefault();
                    void submit();
                  }
                }}
              />
            </Field>
            <div className="space-y-1.5">
              <p className="text-xs font-medium text-muted-foreground">Try an example</p>
              <div className="flex flex-wrap gap-1.5">
                {EXAMPLE_QUESTIONS.map((q) => (
                  <Button
                    key={q}
                    variant="outline"
                    size="sm"
                    className="h-auto whitespace-normal py-1 text-left"
                    disabled={running}
                    onClick={() => {
                      setQuestion(q);
                      input.current?.focus();
                    }}
                  >
                    {chipLabel(q)}
                  </Button>
                ))}
              </div>
            </div>
            <Field htmlFor="answer-style" label="Answer style">
              <NativeSelect
                id="answer-style"
                options={STYLE_OPTIONS}
                value={style}
                disabled={running}
                onValueChange={(v) => {
                  setStyle(v as AnswerStyleId);
                }}
              />
            </Field>
            <Tooltip>
              <TooltipTrigger asChild>
                <Button className="w-full" disabled={!canSubmit} onClick={() => void submit()}>
                  {running ? (
                    <>
                      <Icons.spinner className="animate-spin" /> Generating…
                    </>
                  ) : (
                    <>
                      <Icons.sparkles /> Generate answer
                    </>
                  )}
                </Button>
              </TooltipTrigger>
              <TooltipContent>Ctrl / Cmd + Enter</TooltipContent>
            </Tooltip>
            {error !== null && (
              <div
                className="space-y-2 rounded-lg border border-destructive/50 bg-destructive/10 p-3 text-sm text-destructive"
                role="alert"
              >
                <p>{`Could not generate an answer: ${error}`}</p>
                <Button variant="outline" size="sm" disabled={!canSubmit} onClick={() => void submit()}>
                  Try again
                </Button>
              </div>
            )}
          </CardContent>
        </Card>
        <div className="min-w-0 space-y-4">
          <div className="flex items-center gap-2">
            <h2 className="font-semibold">History</h2>
            <Badge variant="secondary">{history.length}</Badge>
          </div>
          {running && <Card className="h-32 animate-pulse" data-slot="answer-pending" />}
          {history.length === 0 && !running ? (
            <EmptyState
              title="No answers yet"
              description="Type a question (or pick an example) and generate an evidence-grounded answer. Your generated answers appear here, newest first."
            />
          ) : (
            history.map((entry) => (
              <div key={entry.id} className="space-y-1.5" data-slot="history-entry">
                <Badge variant="outline">{styleLabel(entry.style)}</Badge>
                <EvidenceAnswerCard question={entry.question} answer={entry.answer} />
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
