// Long sessions replayed on fake timers: a two-hour session's state stays bounded, and every
// scripted turn asks for its answer after the quiet time and streams into its card. Their costs
// are figures of bench/live/engine_replay_bench.mjs, not checks here.

import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { buildLongSession, OPTIONS, replayOverhead, replayTwoHours } from "@/test/long-session";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
});
afterEach(() => {
  vi.useRealTimers();
});

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

it("2,000 lines and 400 turns keep segments, cards and id sets bounded", async () => {
  const { session, emit } = buildLongSession();
  await session.start(OPTIONS);
  const costs = await replayTwoHours(emit, advance);
  expect(costs).toHaveLength(400);
  const state = session.engine.store.getState();
  expect(state.segments.length).toBe(200);
  expect(session.answers.store.getState().suggestions.length).toBe(12);
  expect(session.answers.priorTurns().length).toBe(4);
  await session.stop();
});

it("each of 200 scripted turns asks for its answer once the quiet time ends and streams into its card", async () => {
  const { toRequest, toCard } = await replayOverhead(200, advance);
  expect(toRequest).toHaveLength(200);
  // Not before the quiet time's end, and not missing.
  expect(toRequest.every((ms) => ms > 0)).toBe(true);
  expect(toCard.every((ms) => ms >= 0)).toBe(true);
});
