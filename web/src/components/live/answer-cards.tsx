// The live answer cards, newest first; tentative answers stay hidden until confirmed.

import { MarkdownText } from "@/components/markdown-text";
import { Badge } from "@/components/ui/badge";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import type { CopilotCard } from "@/live/answers";

const GROUNDING: Record<string, { label: string; variant: "success" | "warning" | "secondary" }> = {
  grounded: { label: "grounded", variant: "success" },
  weak: { label: "weak", variant: "warning" },
  no_profile: { label: "no_profile", variant: "secondary" },
};

export function AnswerCard({ card }: { card: CopilotCard }) {
  const grounding = card.grounding !== undefined ? GROUNDING[card.grounding] : undefined;
  return (
    <Card data-testid="answer-card" data-streaming={card.streaming ? "true" : "false"}>
      <CardHeader className="flex flex-row items-start justify-between gap-2">
        <CardTitle className="text-sm font-medium">{card.question}</CardTitle>
        {grounding && <Badge variant={grounding.variant}>{grounding.label}</Badge>}
      </CardHeader>
      <CardContent className="space-y-2">
        <MarkdownText text={card.text} />
        {card.streaming && <span className="text-xs text-muted-foreground">…</span>}
        {card.warning !== undefined && card.warning !== "" && (
          <p className="text-xs text-warning">{card.warning}</p>
        )}
        {(card.deepStreaming === true || (card.deepText ?? "") !== "") && (
          <div className="border-t pt-2" data-testid="deep-answer">
            <MarkdownText text={card.deepText ?? ""} />
            {card.deepStreaming === true && <span className="text-xs text-muted-foreground">…</span>}
          </div>
        )}
      </CardContent>
    </Card>
  );
}

export function AnswerCards({ cards }: { cards: readonly CopilotCard[] }) {
  return (
    <div className="space-y-3">
      {cards
        .filter((c) => c.confirmed)
        .map((card) => (
          <AnswerCard key={card.id} card={card} />
        ))}
    </div>
  );
}
