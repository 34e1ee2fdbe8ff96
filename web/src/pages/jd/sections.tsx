// A titled list section of the JD breakdown and the match card: badges or a numbered list,
// the item count when there are items, and a text of its own when there are none.

import { Badge, type BadgeProps } from "@/components/ui/badge";

export interface SectionProps {
  title: string;
  items: readonly string[];
  as: "badges" | "list";
  empty: string;
  variant?: BadgeProps["variant"];
}

export function Section({ title, items, as, empty, variant = "secondary" }: SectionProps) {
  return (
    <section className="min-w-0 space-y-2" data-section={title}>
      <h3 className="flex items-center gap-2 text-sm font-medium">
        {title}
        {items.length > 0 && <span className="text-xs text-muted-foreground">{items.length}</span>}
      </h3>
      {items.length === 0 ? (
        <p className="text-sm text-muted-foreground">{empty}</p>
      ) : as === "badges" ? (
        <div className="flex flex-wrap gap-1.5">
          {items.map((item, i) => (
            <Badge
              key={`${String(i)}-${item}`}
              variant={variant}
              className="max-w-full whitespace-normal wrap-anywhere"
            >
              {item}
            </Badge>
          ))}
        </div>
      ) : (
        <ol className="list-decimal space-y-1 pl-5 text-sm wrap-break-word">
          {items.map((item, i) => (
            <li key={`${String(i)}-${item}`}>{item}</li>
          ))}
        </ol>
      )}
    </section>
  );
}
