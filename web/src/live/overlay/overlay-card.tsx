// One answer card of the overlay, as the main window published it.

import { Icons } from "@/components/icons";
import { MarkdownText } from "@/components/markdown-text";
import { Badge } from "@/components/ui/badge";
import type { OverlayCard } from "@/live/engine/copilot-publisher";
import { cn } from "@/lib/utils";

const BADGES: Record<string, { label: string; variant: "success" | "warning" | "secondary" }> = {
  grounded: { label: "grounded", variant: "success" },
  no_profile: { label: "generic — no CV", variant: "secondary" },
  weak: { label: "weak evidence", variant: "warning" },
};

function badgeOf(card: OverlayCard) {
  if (card.source === "scan") return { label: "from your screen", variant: "secondary" as const };
  return card.grounding === null ? undefined : BADGES[card.grounding];
}

export function Cursor() {
  return (
    <span aria-hidden className="animate-pulse">
      ▋
    </span>
  );
}

export function OverlayCardBlock({ card, newest }: { card: OverlayCard; newest: boolean }) {
  const badge = badgeOf(card);
  const hasDeep = card.deepText !== undefined || card.deepStreaming || card.deepWarning !== undefined;
  return (
    <article
      data-testid="overlay-card"
      data-newest={newest ? "true" : "false"}
      className={cn("space-y-2 rounded-lg border p-3", newest ? "border-primary/60 bg-primary/5" : "border-border/60")}
    >
      <div className="flex items-center gap-2 text-[11px] uppercase tracking-wide text-muted-foreground">
        <Icons.messageSquareQuote className="size-3" />
        <span>Question</span>
        {badge && <Badge variant={badge.variant}>{badge.label}</Badge>}
      </div>
      <p className="text-sm font-medium">{card.question}</p>
      {card.text.trim() !== "" ? (
        <div className="text-sm">
          <MarkdownText text={card.text} />
          {card.streaming && <Cursor />}
        </div>
      ) : card.streaming ? (
        <p className="flex items-center gap-2 text-xs text-muted-foreground">
          <Icons.spinner className="size-3 animate-spin" />
          thinking…
        </p>
      ) : (
        <p className="text-sm text-muted-foreground">—</p>
      )}
      {card.warning !== null && <p className="text-xs text-warning">{card.warning}</p>}
      {card.stopped !== undefined && (
        <p data-testid="overlay-answer-stopped" className="text-xs text-destructive">
          {card.stopped}
        </p>
      )}
      {hasDeep && (
        <div className="space-y-1 border-t pt-2" data-testid="overlay-deep">
          <p className="text-[11px] uppercase tracking-wide text-muted-foreground">More detail (deep model)</p>
          {card.deepText ? (
            <div className="text-sm">
              <MarkdownText text={card.deepText} />
            </div>
          ) : (
            card.deepStreaming && (
              <p className="flex items-center gap-2 text-xs text-muted-foreground">
                <Icons.spinner className="size-3 animate-spin" />
                deeper answer…
              </p>
            )
          )}
          {card.deepWarning !== undefined && <p className="text-xs text-warning">{card.deepWarning}</p>}
        </div>
      )}
    </article>
  );
}
