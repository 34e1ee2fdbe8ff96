// The live engine's own costs on fake-timer replays with injected services (no page, no
// network): a two-hour session (2,000 lines, 400 turns) with the median cost of its last 100
// turns against its first 100 (bound: within 1.2), and over 200 scripted turns the engine's time
// from the quiet time's end to the answer request and from a streamed delta to the card (bound:
// 20 ms each; the page's own figure is bench/live/engine_overhead_bench.mjs). Prints one JSON
// line with the medians over several replays and each replay.
// Usage (web dependencies installed):
//   node bench/live/engine_replay_bench.mjs            (BML_BENCH_ROUNDS replays, default 9)
import { spawnSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const web = path.join(path.dirname(fileURLToPath(import.meta.url)), "../../web");
const run = spawnSync("npx", ["vitest", "run", "--config", "vitest.replay.config.ts", "--reporter", "dot"], {
  cwd: web,
  encoding: "utf8",
  env: { ...process.env, NO_COLOR: "1", FORCE_COLOR: "0" },
});
const out = `${run.stdout}\n${run.stderr}`;
const at = out.indexOf('{"replay"');
const line = at < 0 ? undefined : out.slice(at, out.indexOf("\n", at));
if (run.status !== 0 || line === undefined) {
  process.stderr.write(run.stdout + run.stderr);
  process.exit(1);
}
console.log(line);
