// Token usage and estimated cost of this window's session, in total and per call category.
// Starts at zero on page load and on "Reset".

import { create } from "zustand";
import { estimateCost, normalizeUsage } from "@/logs/cost";

export interface CostBucket {
  promptTokens: number;
  completionTokens: number;
  totalTokens: number;
  cachedTokens: number;
  cost: number;
  calls: number;
}

const COST_CATEGORIES = ["chat", "stream", "embed", "stt", "router", "other"] as const;

export interface CostMeterState {
  totals: CostBucket;
  byCategory: Record<string, CostBucket>;
  add: (usage: unknown, context: { model?: string | null; category: string }) => void;
  reset: () => void;
}

const emptyBucket = (): CostBucket => ({
  promptTokens: 0,
  completionTokens: 0,
  totalTokens: 0,
  cachedTokens: 0,
  cost: 0,
  calls: 0,
});

const emptyCategories = (): Record<string, CostBucket> =>
  Object.fromEntries(COST_CATEGORIES.map((c) => [c, emptyBucket()]));

export const useCostMeterStore = create<CostMeterState>()((set) => ({
  totals: emptyBucket(),
  byCategory: emptyCategories(),

  add(usage, { model, category }) {
    if (usage == null) return;
    const u = normalizeUsage(usage);
    if (u.prompt === 0 && u.completion === 0) return;
    const cost = estimateCost(usage, model);
    const grow = (b: CostBucket): CostBucket => ({
      promptTokens: b.promptTokens + u.prompt,
      completionTokens: b.completionTokens + u.completion,
      totalTokens: b.totalTokens + u.prompt + u.completion,
      cachedTokens: b.cachedTokens + u.cacheRead,
      cost: b.cost + cost,
      calls: b.calls + 1,
    });
    set((state) => ({
      totals: grow(state.totals),
      byCategory: { ...state.byCategory, [category]: grow(state.byCategory[category] ?? emptyBucket()) },
    }));
  },

  reset() {
    set({ totals: emptyBucket(), byCategory: emptyCategories() });
  },
}));
