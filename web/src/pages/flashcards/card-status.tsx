// How a card's stage looks: its label, colour and icon.

import { Icons } from "@/components/icons";
import { cn } from "@/lib/utils";
import type { CardStatus } from "./review-schedule";

export const STATUS_DISPLAY: Record<CardStatus, { label: string; className: string; icon: keyof typeof Icons }> = {
  new: { label: "New", className: "text-sky-500", icon: "sparkles" },
  learning: { label: "Learning", className: "text-warning", icon: "repeat" },
  review: { label: "Review", className: "text-primary", icon: "circleDot" },
  mastered: { label: "Mastered", className: "text-success", icon: "trophy" },
};

export const CARD_STATUSES: readonly CardStatus[] = ["new", "learning", "review", "mastered"];

export function CardStatusLabel({ status, className }: { status: CardStatus; className?: string }) {
  const display = STATUS_DISPLAY[status];
  const Icon = Icons[display.icon];
  return (
    <span
      className={cn(
        "inline-flex items-center gap-1 text-xs font-medium [&_svg]:size-3.5",
        display.className,
        className,
      )}
    >
      <Icon />
      {display.label}
    </span>
  );
}
