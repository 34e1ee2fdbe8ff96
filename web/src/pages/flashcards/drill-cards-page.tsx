// Technical Drill Cards: the deck with its counts and filters, the generator, and reviews.

import { useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { RequireProvider } from "@/components/require-provider";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent } from "@/components/ui/card";
import { EmptyState } from "@/components/ui/empty-state";
import { PageHeader } from "@/components/ui/page-header";
import { repos } from "@/data/entity-repo";
import type { Flashcard } from "@/data/schemas";
import { cn, formatRelativeTime } from "@/lib/utils";
import { CARD_STATUSES, CardStatusLabel, STATUS_DISPLAY } from "./card-status";
import { DeckGeneratorDialog } from "./deck-generator-dialog";
import { isDue, isDueToday, reviewQueue, type CardStatus } from "./review-schedule";
import { ReviewSession } from "./review-session";
import { QUERY_KEYS } from "@/data/query-keys";

function DrillCardTile({ card, now }: { card: Flashcard; now: Date }) {
  const due = isDue(card, now);
  return (
    <Card data-slot="drill-card" className={cn("gap-3 py-4", due && "border-primary/60")}>
      <CardContent className="space-y-2 px-4">
        <div className="flex items-center justify-between gap-2">
          <Badge variant="secondary">{card.topic === "" ? "General" : card.topic}</Badge>
          <CardStatusLabel status={card.sr.status} />
        </div>
        <div className="line-clamp-3 text-sm font-medium">{card.question}</div>
        <div className="line-clamp-2 text-xs text-muted-foreground">{card.shortAnswer}</div>
        <div className="flex items-center justify-between text-xs text-muted-foreground">
          <span>{Math.round(card.confidence * 100)}% confidence</span>
          <span>{due ? "Due now" : `Due ${formatRelativeTime(card.sr.dueAt ?? "")}`}</span>
        </div>
      </CardContent>
    </Card>
  );
}

function Tile({
  label,
  value,
  active,
  onClick,
}: {
  label: string;
  value: number;
  active?: boolean;
  onClick?: () => void;
}) {
  const body = (
    <>
      <div className="text-2xl font-semibold tabular-nums">{value}</div>
      <div className="text-xs text-muted-foreground">{label}</div>
    </>
  );
  const className = cn("rounded-xl border p-3 text-left", active === true && "border-primary bg-primary/10");
  return onClick === undefined ? (
    <div className={className}>{body}</div>
  ) : (
    <button type="button" aria-pressed={active} className={cn(className, "hover:bg-accent")} onClick={onClick}>
      {body}
    </button>
  );
}

export function DrillCardsPage() {
  const cards = useQuery({ queryKey: QUERY_KEYS.flashcards, queryFn: () => repos.flashcards.list() });
  const [generatorOpen, setGeneratorOpen] = useState(false);
  const [topic, setTopic] = useState<string | null>(null);
  const [status, setStatus] = useState<CardStatus | null>(null);
  const [queue, setQueue] = useState<Flashcard[] | null>(null);

  const all = useMemo(() => cards.data ?? [], [cards.data]);
  const now = new Date();
  const topics = useMemo(
    () => [...new Set(all.map((c) => c.topic).filter((t) => t !== ""))].sort((a, b) => a.localeCompare(b)),
    [all],
  );
  const filtered = all.filter(
    (c) => (topic === null || c.topic === topic) && (status === null || c.sr.status === status),
  );
  const due = reviewQueue(filtered, now);

  const openGenerator = () => {
    setGeneratorOpen(true);
  };

  const deckView = (
    <div>
      <PageHeader
        title="Technical Drill Cards"
        description="Spaced-repetition flashcards across Java, Spring, React, TypeScript, Docker, K8s, AWS, CI/CD and RAG — generated from your profile and the job."
        actions={
          <RequireProvider feature="Drill card generation">
            <Button onClick={openGenerator}>Generate deck</Button>
          </RequireProvider>
        }
      />
      <div className="mb-6 grid grid-cols-2 gap-3 sm:grid-cols-5">
        <Tile label="Due today" value={all.filter((c) => isDueToday(c, now)).length} />
        {CARD_STATUSES.map((s) => (
          <Tile
            key={s}
            label={STATUS_DISPLAY[s].label}
            value={all.filter((c) => c.sr.status === s).length}
            active={status === s}
            onClick={() => {
              setStatus(status === s ? null : s);
            }}
          />
        ))}
      </div>
      {cards.isPending ? (
        <p className="text-sm text-muted-foreground">Loading cards…</p>
      ) : all.length === 0 ? (
        <EmptyState
          title="No drill cards yet"
          description="Generate a deck from your profile and a target role to start spaced-repetition drilling across the core stack."
          action={
            <RequireProvider feature="Drill card generation">
              <Button onClick={openGenerator}>Generate your first deck</Button>
            </RequireProvider>
          }
        />
      ) : (
        <div className="space-y-4">
          <div className="flex flex-wrap items-center gap-2">
            <Button
              size="sm"
              variant={topic === null ? "default" : "outline"}
              onClick={() => {
                setTopic(null);
              }}
            >
              All topics
            </Button>
            {topics.map((t) => (
              <Button
                key={t}
                size="sm"
                variant={topic === t ? "default" : "outline"}
                aria-pressed={topic === t}
                onClick={() => {
                  setTopic(topic === t ? null : t);
                }}
              >
                {t}
              </Button>
            ))}
            <Button
              className="ml-auto"
              disabled={due.length === 0}
              onClick={() => {
                setQueue(due);
              }}
            >
              Review {due.length === 0 ? "(none due)" : `(${String(due.length)} due)`}
            </Button>
          </div>
          {filtered.length === 0 ? (
            <EmptyState
              title="No cards match these filters"
              description="Clear the topic or status filter to see the rest of your deck."
            />
          ) : (
            <div className="grid gap-3 sm:grid-cols-2 lg:grid-cols-3">
              {filtered.map((card) => (
                <DrillCardTile key={card.id} card={card} now={now} />
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );

  // One place in the tree for both views: the dialog keeps its topics and JD choice while the
  // page switches between the deck and a review.
  return (
    <>
      {queue !== null ? (
        <ReviewSession
          queue={queue}
          onEnd={() => {
            setQueue(null);
          }}
        />
      ) : (
        deckView
      )}
      <DeckGeneratorDialog open={generatorOpen} onOpenChange={setGeneratorOpen} />
    </>
  );
}
