// One choice out of a few, as a row of buttons with the chosen one's hint below.

import { Button } from "@/components/ui/button";
import type { ChoiceOption } from "@/config/copilot-options";

export function OptionGrid({
  options,
  value,
  onChange,
}: {
  options: readonly ChoiceOption[];
  value: string;
  onChange: (id: string) => void;
}) {
  const chosen = options.find((o) => o.id === value);
  return (
    <div className="space-y-1">
      <div className="grid grid-cols-3 gap-2">
        {options.map((o) => (
          <Button
            key={o.id}
            type="button"
            size="sm"
            variant={o.id === value ? "default" : "outline"}
            aria-pressed={o.id === value}
            onClick={() => {
              onChange(o.id);
            }}
          >
            {o.label}
          </Button>
        ))}
      </div>
      {chosen !== undefined && <p className="text-xs text-muted-foreground">{chosen.hint}</p>}
    </div>
  );
}
