// One live answer card and its grounding badge. The page lists only confirmed cards; the badge
// waits until a card has finished streaming, so it never judges a half-written answer.

import { memo } from "react";
import { MarkdownText } from "@/components/markdown-text";
import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent } from "@/components/ui/card";
import type { CopilotCard } from "@/live/engine/answers";
import { copyText } from "@/lib/clipboard";
import { cn } from "@/lib/utils";

export const NO_ANSWER_TEXT = "No answer — try rephrasing, or add more detail to your CV.";

export function GroundingBadge({ s }: { s: CopilotCard }) {
  if (s.streaming) return null;
  if (s.source === "scan") return <Badge variant="outline">from your screen</Badge>;
  if (s.grounding === "grounded") return <Badge variant="success">grounded in your CV</Badge>;
  if (s.grounding === "no_profile") return <Badge variant="warning">generic — no CV</Badge>;
  if (s.grounding === "weak") return <Badge variant="warning">weak evidence</Badge>;
  return null;
}

function Spinner({ text }: { text: string }) {
  return (
    <span className="inline-flex items-center text-sm text-muted-foreground">
      <Icons.spinner className="size-3.5 animate-spin" />
      {text}
    </span>
  );
}

function AnswerCardView({ s }: { s: CopilotCard }) {
  const warning = s.warning ?? "";
  const deepText = s.deepText ?? "";
  return (
    <Card
      data-testid="answer-card"
      data-streaming={s.streaming ? "true" : "false"}
      className={cn((warning !== "" || s.stopped !== undefined) && !s.streaming && "border-warning")}
    >
      <CardContent className="space-y-2 pt-4">
        <div className="flex items-start justify-between gap-2">
          <p className="text-xs text-muted-foreground">Q: {s.question}</p>
          <GroundingBadge s={s} />
        </div>
        {s.text !== "" ? (
          <MarkdownText text={s.text} />
        ) : s.streaming ? (
          <Spinner text=" thinking…" />
        ) : (
          <p className="text-sm text-muted-foreground">{NO_ANSWER_TEXT}</p>
        )}
        {!s.streaming && warning !== "" && (
          <p className="flex items-center gap-1 text-xs text-warning">
            <Icons.alert className="size-3.5" />
            {warning}
          </p>
        )}
        {!s.streaming && s.stopped !== undefined && (
          <p data-testid="answer-stopped" className="flex items-center gap-1 text-xs text-destructive">
            <Icons.alert className="size-3.5" />
            {s.stopped}
          </p>
        )}
        {(deepText !== "" || s.deepStreaming === true || s.deepWarning !== undefined) && (
          <div
            className={cn("rounded-md border p-2", s.deepWarning !== undefined && "border-warning")}
            data-testid="deep-answer"
          >
            <p className="mb-1 text-xs font-medium">More detail (deep model)</p>
            {deepText !== "" ? (
              <MarkdownText text={deepText} />
            ) : (
              s.deepStreaming === true && <Spinner text=" deeper answer…" />
            )}
            {s.deepWarning !== undefined && (
              <p className="flex items-center gap-1 text-xs text-warning">
                <Icons.alert className="size-3.5" />
                {s.deepWarning}
              </p>
            )}
          </div>
        )}
        {!s.streaming && s.text !== "" && (
          <Button type="button" size="sm" variant="ghost" onClick={() => void copyText(s.text)}>
            <Icons.copy className="size-3.5" />
            Copy
          </Button>
        )}
      </CardContent>
    </Card>
  );
}

/**
 * The engine replaces only the card that changed (each streamed piece makes a new object of
 * one card): the others keep their object and are not rendered again.
 */
export const AnswerCard = memo(AnswerCardView);

/** The confirmed cards, in the engine's order (newest first). */
export function AnswerCards({ cards }: { cards: readonly CopilotCard[] }) {
  return (
    <div className="space-y-3">
      {cards
        .filter((c) => c.confirmed)
        .map((card) => (
          <AnswerCard key={card.id} s={card} />
        ))}
    </div>
  );
}
