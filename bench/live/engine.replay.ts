// The live engine's own costs on replays with fake timers and injected services (run by
// bench/live/engine_replay_bench.mjs, not by the unit tests): a two-hour session's per-turn cost,
// the median of its last 100 turns against its first 100 (bound: 1.2), and over 200 scripted
// turns the time from the quiet time's end to the answer request and from a delta to the card
// (bound: 20 ms each). One warm-up replay runs first, so the first turns are not also the
// engine's first (cold) code; then several replays, each giving its own ratio.

import { afterEach, beforeEach, it, vi } from "vitest";
import { buildLongSession, OPTIONS, replayOverhead, replayTwoHours } from "@/test/long-session";

const REPEATS = Number(process.env.BML_BENCH_ROUNDS ?? 9);

beforeEach(() => {
  // The real high-resolution clock stays, to measure the engine's own cost.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
});
afterEach(() => {
  vi.useRealTimers();
});

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)] ?? NaN;
};
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const round = (x: number, digits = 3) => Number(x.toFixed(digits));

async function twoHours() {
  const { session, emit } = buildLongSession();
  await session.start(OPTIONS);
  const costs = await replayTwoHours(emit, advance);
  await session.stop();
  return costs;
}

it("prints the replay figures", { timeout: 600_000 }, async () => {
  await twoHours();
  await replayOverhead(50, advance);
  const runs = [];
  const firsts: number[] = [];
  const lasts: number[] = [];
  for (let i = 0; i < REPEATS; i++) {
    const costs = await twoHours();
    firsts.push(...costs.slice(0, 100));
    lasts.push(...costs.slice(-100));
    const firstUs = median(costs.slice(0, 100)) / 1e3;
    const lastUs = median(costs.slice(-100)) / 1e3;
    const { toRequest, toCard } = await replayOverhead(200, advance);
    runs.push({ firstUs, lastUs, ratio: lastUs / firstUs, toRequestMs: median(toRequest), toCardMs: median(toCard) });
  }
  console.log(
    JSON.stringify({
      replay: {
        // Each replay's own ratio, and the ratio of all replays' first and last turns pooled.
        perTurnRatio: round(median(runs.map((r) => r.ratio)), 2),
        pooledRatio: round(median(lasts) / median(firsts), 2),
        quietEndToRequestMs: round(median(runs.map((r) => r.toRequestMs))),
        deltaToCardMs: round(median(runs.map((r) => r.toCardMs))),
        runs: runs.map((r) => ({
          firstUs: round(r.firstUs, 1),
          lastUs: round(r.lastUs, 1),
          ratio: round(r.ratio, 2),
          toRequestMs: round(r.toRequestMs),
          toCardMs: round(r.toCardMs),
        })),
      },
    }),
  );
});
