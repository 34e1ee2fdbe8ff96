// The session's token usage and estimated cost, above the call log.

import { Button } from "@/components/ui/button";
import { formatTokenCount, formatUsd } from "@/logs/cost";
import { cn } from "@/lib/utils";
import { useCostMeterStore } from "@/stores/cost-meter-store";
import { useSettingsStore } from "@/stores/settings-store";

function Item({ label, value, hint, className }: { label: string; value: string; hint?: string; className?: string }) {
  return (
    <div title={hint} className="min-w-16">
      <div className={cn("text-sm font-semibold tabular-nums", className)}>{value}</div>
      <div className="text-[11px] text-muted-foreground">{label}</div>
    </div>
  );
}

export function CostMeterStrip() {
  const totals = useCostMeterStore((s) => s.totals);
  const reset = useCostMeterStore((s) => s.reset);
  const budgetAlerts = useSettingsStore((s) => s.features.budgetAlerts);
  const cap = useSettingsStore((s) => s.budgetCapUsd);
  if (totals.calls <= 0) return null;

  const alertsOn = budgetAlerts && cap > 0;
  const over = alertsOn && totals.cost > cap;
  const cachedShare = totals.promptTokens > 0 ? Math.round((totals.cachedTokens / totals.promptTokens) * 100) : 0;

  return (
    <div
      data-slot="cost-meter-strip"
      className={cn("mb-4 flex flex-wrap items-center gap-6 rounded-lg border px-4 py-3", over && "border-destructive")}
    >
      <div className="text-xs font-medium uppercase tracking-wide text-muted-foreground">This session</div>
      <Item
        label="Est. cost"
        value={formatUsd(totals.cost)}
        hint="rough estimate, cache-discounted"
        className={over ? "text-destructive" : undefined}
      />
      <Item label="Calls" value={String(totals.calls)} />
      <Item label="Prompt" value={formatTokenCount(totals.promptTokens)} />
      <Item label="Output" value={formatTokenCount(totals.completionTokens)} />
      <Item
        label="Cached"
        value={`${formatTokenCount(totals.cachedTokens)} · ${String(cachedShare)}%`}
        hint="prompt tokens served from cache"
      />
      {alertsOn && <Item label="Cap" value={formatUsd(cap)} />}
      {over && <div className="text-xs text-destructive">Over budget — past your {formatUsd(cap)} cap</div>}
      <Button size="sm" variant="ghost" className="ml-auto" onClick={reset}>
        Reset
      </Button>
    </div>
  );
}
