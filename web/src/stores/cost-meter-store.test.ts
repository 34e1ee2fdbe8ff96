import { beforeEach, describe, expect, it } from "vitest";
import { cacheReadDiscount, estimateCost, formatTokenCount, formatUsd, normalizeUsage, priceFor } from "@/logs/cost";
import { useCostMeterStore } from "./cost-meter-store";

const meter = () => useCostMeterStore.getState();

beforeEach(() => {
  meter().reset();
});

describe("cost arithmetic", () => {
  it("prices OpenAI usage with cached prompt tokens at half price", () => {
    const usage = { prompt_tokens: 1000, prompt_tokens_details: { cached_tokens: 400 }, completion_tokens: 200 };
    expect(normalizeUsage(usage)).toEqual({
      prompt: 1000,
      uncachedPrompt: 600,
      cacheRead: 400,
      cacheWrite: 0,
      completion: 200,
    });
    const cost = estimateCost(usage, "gpt-4o");
    expect(cost).toBeCloseTo(0.004, 12);
    expect(formatUsd(cost)).toBe("$0.0040");

    meter().add(usage, { model: "gpt-4o", category: "chat" });
    expect(meter().totals).toMatchObject({
      promptTokens: 1000,
      completionTokens: 200,
      totalTokens: 1200,
      cachedTokens: 400,
      calls: 1,
    });
    expect(meter().byCategory.chat?.calls).toBe(1);
  });

  it("prices Anthropic usage with the 0.1 cache discount and the 1.25 write premium", () => {
    const usage = {
      input_tokens: 100,
      cache_read_input_tokens: 900,
      cache_creation_input_tokens: 0,
      output_tokens: 50,
    };
    expect(normalizeUsage(usage)).toEqual({
      prompt: 1000,
      uncachedPrompt: 100,
      cacheRead: 900,
      cacheWrite: 0,
      completion: 50,
    });
    expect(estimateCost(usage, "claude-sonnet-4-20250514")).toBeCloseTo((100 * 3 + 900 * 3 * 0.1 + 50 * 15) / 1e6, 12);
    expect(estimateCost({ input_tokens: 0, cache_creation_input_tokens: 1000 }, "claude-3-5-haiku")).toBeCloseTo(
      (1000 * 0.8 * 1.25) / 1e6,
      12,
    );
  });

  it.each([
    ["gpt-4o-mini-2024-07-18", { input: 0.15, output: 0.6 }],
    ["GPT-4o", { input: 2.5, output: 10 }],
    ["gpt-4.1-nano", { input: 0.1, output: 0.4 }],
    ["o3-mini-high", { input: 1.1, output: 4.4 }],
    ["o3", { input: 2, output: 8 }],
    ["mistral-large", { input: 1, output: 3 }],
    ["", { input: 1, output: 3 }],
  ])("priceFor(%j) takes the longest prefix", (model, price) => {
    expect(priceFor(model)).toEqual(price);
  });

  it("discounts cache reads by model family", () => {
    expect([
      cacheReadDiscount("claude-3-haiku"),
      cacheReadDiscount("gpt-5-mini"),
      cacheReadDiscount("gpt-4.1"),
      cacheReadDiscount("gpt-4o"),
    ]).toEqual([0.1, 0.1, 0.1, 0.5]);
    expect(estimateCost({ prompt_tokens: 1_000_000, completion_tokens: 1_000_000 }, "unknown-model")).toBeCloseTo(
      4,
      12,
    );
  });

  it("ignores absent, empty and unknown usage; a new category gets a bucket", () => {
    meter().add(undefined, { model: "gpt-4o", category: "chat" });
    meter().add({ prompt_tokens: 0, completion_tokens: 0 }, { model: "gpt-4o", category: "chat" });
    meter().add({ tokens: 99 }, { model: "gpt-4o", category: "chat" });
    expect(meter().totals.calls).toBe(0);

    meter().add({ prompt_tokens: 10 }, { model: "text-embedding-3-small", category: "rag" });
    expect(meter().byCategory.rag).toMatchObject({ promptTokens: 10, calls: 1 });
    meter().reset();
    expect(meter().byCategory.rag).toBeUndefined();
    expect(meter().byCategory.router?.calls).toBe(0);
  });

  it.each([
    [0, "$0"],
    [0.00012, "$0.0001"],
    [0.0456, "$0.046"],
    [12.345, "$12.35"],
  ])("formatUsd(%d) = %s", (amount, text) => {
    expect(formatUsd(amount)).toBe(text);
  });

  it.each([
    [999, "999"],
    [1000, "1.0k"],
    [15_430, "15.4k"],
    [2_345_678, "2.35M"],
  ])("formatTokenCount(%d) = %s", (n, text) => {
    expect(formatTokenCount(n)).toBe(text);
  });
});
