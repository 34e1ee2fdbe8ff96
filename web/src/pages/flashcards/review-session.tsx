// One review: the queue fixed when it started, one card at a time, reveal, then grade.

import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent } from "@/components/ui/card";
import { PageHeader } from "@/components/ui/page-header";
import type { Flashcard } from "@/data/schemas";
import { formatRelativeTime } from "@/lib/utils";
import { CardStatusLabel } from "./card-status";
import { gradeCard } from "./drill-deck";
import { GRADES, type Grade } from "./review-schedule";
import { QUERY_KEYS } from "@/data/query-keys";

function confidenceVariant(confidence: number): "success" | "warning" | "destructive" {
  if (confidence >= 0.7) return "success";
  if (confidence >= 0.4) return "warning";
  return "destructive";
}

function Section({ title, children }: { title: string; children: string }) {
  if (children === "") return null;
  return (
    <div className="space-y-1">
      <div className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">{title}</div>
      <p className="whitespace-pre-line text-sm">{children}</p>
    </div>
  );
}

export function ReviewSession({ queue, onEnd }: { queue: readonly Flashcard[]; onEnd: () => void }) {
  const queryClient = useQueryClient();
  const [position, setPosition] = useState(0);
  const [revealed, setRevealed] = useState(false);
  const [graded, setGraded] = useState(0);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const card = queue[position];

  const grade = async (value: Grade) => {
    if (card === undefined) return;
    setSaving(true);
    setError(null);
    try {
      await gradeCard(card, value);
      void queryClient.invalidateQueries({ queryKey: QUERY_KEYS.flashcards });
      setGraded((n) => n + 1);
      setPosition((p) => p + 1);
      setRevealed(false);
    } catch {
      setError("Could not save your grade. Try again.");
    } finally {
      setSaving(false);
    }
  };

  const header = (
    <PageHeader
      title="Review session"
      description="Recall the answer out loud, reveal, then grade yourself. Spaced repetition schedules the next review."
    />
  );

  if (card === undefined) {
    return (
      <div>
        {header}
        <Card className="items-center text-center">
          <CardContent className="space-y-3">
            <div className="text-lg font-semibold">Session complete</div>
            <p className="text-sm text-muted-foreground">
              You reviewed {graded} card{graded === 1 ? "" : "s"}.
            </p>
            <Button onClick={onEnd}>Back to deck</Button>
          </CardContent>
        </Card>
      </div>
    );
  }

  const progress = Math.round((position / queue.length) * 100);
  return (
    <div>
      {header}
      <div className="mb-3 flex items-center justify-between gap-2">
        <div className="flex items-center gap-2 text-sm">
          <span>
            Card {position + 1} / {queue.length}
          </span>
          <Badge variant="outline">
            <CardStatusLabel status={card.sr.status} />
          </Badge>
        </div>
        <Button variant="outline" size="sm" onClick={onEnd}>
          End session
        </Button>
      </div>
      <div className="mb-4 h-1.5 w-full overflow-hidden rounded-full bg-muted">
        <div data-slot="review-progress" className="h-full bg-primary" style={{ width: `${String(progress)}%` }} />
      </div>
      <Card>
        <CardContent className="space-y-4">
          <div className="flex flex-wrap items-center gap-2">
            <Badge variant="secondary">{card.topic === "" ? "General" : card.topic}</Badge>
            <Badge variant={confidenceVariant(card.confidence)}>{Math.round(card.confidence * 100)}% confidence</Badge>
            {card.sr.lastReviewedAt !== null && (
              <span className="text-xs text-muted-foreground">last {formatRelativeTime(card.sr.lastReviewedAt)}</span>
            )}
          </div>
          <div className="text-lg font-medium">{card.question}</div>
          {!revealed ? (
            <div className="space-y-2">
              <Button
                onClick={() => {
                  setRevealed(true);
                }}
              >
                Reveal answer
              </Button>
              <p className="text-xs text-muted-foreground">
                Answer out loud first, then reveal and grade yourself honestly.
              </p>
            </div>
          ) : (
            <div className="space-y-4">
              <Section title="Short answer">{card.shortAnswer}</Section>
              <Section title="Going deeper">{card.deepAnswer}</Section>
              <Section title="Common mistake">{card.commonMistake}</Section>
              <Section title="Likely follow-up">{card.followUp}</Section>
              <div className="grid grid-cols-2 gap-2 sm:grid-cols-4">
                {GRADES.map(({ grade: value, label, hint }) => (
                  <Button
                    key={value}
                    variant="outline"
                    className="h-auto flex-col py-2"
                    disabled={saving}
                    onClick={() => void grade(value)}
                  >
                    <span>{label}</span>
                    <span className="text-[10px] text-muted-foreground">{hint}</span>
                  </Button>
                ))}
              </div>
              {error !== null && <p className="text-sm text-destructive">{error}</p>}
            </div>
          )}
        </CardContent>
      </Card>
      {saving && <Icons.spinner className="mt-2 size-4 animate-spin" />}
    </div>
  );
}
