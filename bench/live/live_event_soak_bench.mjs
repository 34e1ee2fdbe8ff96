// Memory over an hour of live-session events, compressed: the events of a live interview (a
// level event every 200 ms, a ~100 kB chunk event every 3 s with its transcript, answer tokens
// and overlay updates) are emitted from the app's main page through the bridge, so every one
// is delivered to both windows ("main" and the hidden overlay "assistant"), at SPEEDUP times
// the live pace. The same events, at the same pace, go to a bare WebKitGTK program with two
// windows (bml_bare_webview --events=2), delivered by the same WebKit call. The memory of each
// UI process (and of its web processes) is read after the first simulated minute, every ten
// simulated minutes and at the end; the figure is the end beside the first minute.
// Usage (needs an X display; the test build):
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/live/live_event_soak_bench.mjs [build/test] [speedup] [minutes]
import { spawn } from "node:child_process";
import path from "node:path";
import { readFileSync } from "node:fs";
import { descendants, median, sleep } from "../shell/processes.mjs";

const build = path.resolve(process.argv[2] ?? "build/test");
const SPEEDUP = Number(process.argv[3] ?? 30);
const MINUTES = Number(process.argv[4] ?? 60);
process.env.BML_APP_BINARY ??= path.join(build, "brindlemark");
const bare = path.join(build, "bench/shell/bml_bare_webview");

const { isolatedEnv, launchApp, switchToWindow } = await import("../../e2e/lib/app.mjs");
const { appPid } = await import("../../e2e/lib/live-road.mjs");

const TICK_MS = 200; // the capture loop's tick
const TICKS_PER_MINUTE = 60000 / TICK_MS;

// The events of one 200 ms tick of the session, the same wherever it runs (node for the bare
// window, the page for the app): self-contained, its source is sent to the page.
function eventsOfTick(tick) {
  const run = "soak";
  const out = [[`audio:${run}:level`, ((tick * 7919) % 1000) / 20000]];
  if (tick % 2 === 0) {
    out.push([`proxy:stream:answer-${Math.floor(tick / 150)}`, { delta: `word${tick % 97} ` }]);
  }
  if (tick % 5 === 0) {
    const answer = "Lead with the outcome, then walk through how you got there. ".repeat(40);
    out.push(["copilot:update", { turn: Math.floor(tick / 150), answer: answer.slice(0, (tick % 150) * 16) }]);
  }
  if (tick % 15 === 14) {
    if (!globalThis.__soakPool) {
      const abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      let x = 12345;
      const parts = [];
      for (let i = 0; i < 200000; i++) {
        x = (x * 1103515245 + 12345) % 2147483648;
        parts.push(abc[x % 64]);
      }
      globalThis.__soakPool = parts.join("");
    }
    const at = (tick * 131) % 100000;
    out.push([`stt:${run}:chunk`, { wavBase64: globalThis.__soakPool.slice(at, at + 100000), sampleRate: 16000, startMs: tick * 200 - 2800, rms: 0.05, endedBy: "silence" }]);
    out.push([`stt:${run}:transcript`, { text: `Tell me about a time you led a difficult project, part ${tick}.`, final: true }]);
  }
  return out;
}

// Emits ticks [from, to) from the page, each tick's events awaited one by one, paced to the
// compressed clock.
const EMIT = `${eventsOfTick.toString()}
const [from, to, tickMs, done] = arguments;
(async () => {
  const t0 = performance.now();
  let n = 0;
  for (let tick = from; tick < to; tick++) {
    for (const [event, payload] of eventsOfTick(tick)) {
      await window.__BML__.invoke("plugin:event|emit", { event, payload });
      n++;
    }
    const wait = t0 + (tick - from + 1) * tickMs - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
  }
  done({ n, ms: performance.now() - t0 });
})().catch((e) => done({ error: String(e) }));`;

// The bare program: its two windows, fed a line a batch on standard input.
async function startBare() {
  const child = spawn(bare, ["--events=2"], { stdio: ["pipe", "pipe", "inherit"] });
  const waiters = [];
  let buf = "";
  child.stdout.on("data", (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      const line = JSON.parse(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
      waiters.shift()?.(line);
    }
  });
  const next = () => new Promise((resolve) => waiters.push(resolve));
  const exited = new Promise((_, reject) => child.on("exit", (c) => reject(new Error(`the bare program exited with ${c}`))));
  await Promise.race([next(), exited]);
  const write = (text) => (child.stdin.write(text) ? Promise.resolve() : new Promise((r) => child.stdin.once("drain", r)));
  return {
    pid: child.pid,
    async send(from, to, tickMs) {
      const t0 = Date.now();
      for (let tick = from; tick < to; tick++) {
        for (const e of eventsOfTick(tick)) await write(JSON.stringify([e]) + "\n");
        const wait = t0 + (tick - from + 1) * tickMs - Date.now();
        if (wait > 0) await sleep(wait);
      }
      const synced = next();
      await write("sync\n");
      return Promise.race([synced, exited]);
    },
    stop() {
      for (const p of descendants(child.pid).reverse()) {
        try {
          process.kill(p, "SIGKILL");
        } catch {
          // gone
        }
      }
    },
  };
}

// The memory in kB of a process and of the processes under it: its anonymous memory (its heap:
// what events allocate; file pages shared with other WebKit programs on the machine move the
// PSS of every one of them when those come and go) and its PSS. The median of three readings.
function readings(pid) {
  const of = (p) => {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const field = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
      return { anon: field("Anonymous"), pss: field("Pss") };
    } catch {
      return { anon: 0, pss: 0 }; // gone
    }
  };
  const ui = of(pid);
  const web = { anon: 0, pss: 0 };
  for (const p of descendants(pid)) {
    if (p === pid) continue;
    const m = of(p);
    web.anon += m.anon;
    web.pss += m.pss;
  }
  return { ui, web };
}
async function memory(pid) {
  const all = [];
  for (let i = 0; i < 3; i++) {
    if (i > 0) await sleep(300);
    all.push(readings(pid));
  }
  const m = median(all.map((r) => r.ui.anon));
  return all.find((r) => r.ui.anon === m);
}

const tickMs = TICK_MS / SPEEDUP;
const app = await launchApp({ root: undefined, args: ["--automation"] });
let bareRun;
const points = [];
const t0 = Date.now();
let emitted = 0;
let behind = 0; // the slowest slice's time over its planned time
try {
  const s = app.session;
  await s.cmd("POST", "/timeouts", { script: 30 * 60 * 1000 });
  await switchToWindow(s, "main");
  const pid = appPid(app.env);
  bareRun = await startBare();
  await sleep(2000);
  const start = { app: await memory(pid), bare: await memory(bareRun.pid) };
  const marks = [1];
  for (let m = 10; m < MINUTES; m += 10) marks.push(m);
  marks.push(MINUTES);
  let from = 0;
  for (const minute of marks) {
    const to = minute * TICKS_PER_MINUTE;
    const planned = (to - from) * tickMs;
    // The app's slice and the bare program's run side by side, each paced on its own.
    const [emit] = await Promise.all([s.executeAsync(EMIT, [from, to, tickMs]), bareRun.send(from, to, tickMs)]);
    if (emit.error) throw new Error(`emitting failed: ${emit.error}`);
    emitted += emit.n;
    behind = Math.max(behind, emit.ms / planned);
    from = to;
    await sleep(500);
    points.push({ minute, app: await memory(pid), bare: await memory(bareRun.pid) });
    const p = points.at(-1);
    console.error(`simulated minute ${minute}: UI anonymous app ${(p.app.ui.anon / 1024).toFixed(1)} MB, bare ${(p.bare.ui.anon / 1024).toFixed(1)} MB`);
  }
  const mb = (kb) => (kb / 1024).toFixed(1);
  const first = points[0];
  const end = points.at(-1);
  const row = (label, get) =>
    `  ${label.padEnd(28)} app ${mb(get(first.app))} -> ${mb(get(end.app))} MB (${(get(end.app) / get(first.app)).toFixed(3)}x); ` +
    `bare ${mb(get(first.bare))} -> ${mb(get(end.bare))} MB (${(get(end.bare) / get(first.bare)).toFixed(3)}x)`;
  console.log(`${emitted} events (each to both windows) over ${MINUTES} simulated minutes in ${((Date.now() - t0) / 1000).toFixed(0)} s (${SPEEDUP}x; the slowest slice took ${behind.toFixed(2)}x its planned time)`);
  console.log(`UI process before the events: app anonymous ${mb(start.app.ui.anon)} MB, PSS ${mb(start.app.ui.pss)} MB; bare anonymous ${mb(start.bare.ui.anon)} MB, PSS ${mb(start.bare.ui.pss)} MB`);
  console.log("after the first minute -> at the end:");
  console.log(row("UI process, anonymous", (m) => m.ui.anon));
  console.log(row("UI process, PSS", (m) => m.ui.pss));
  console.log(row("web processes, anonymous", (m) => m.web.anon));
  console.log(row("web processes, PSS", (m) => m.web.pss));
  console.log(`  each mark (minute: UI anonymous MB, app/bare): ${points.map((p) => `${p.minute}: ${mb(p.app.ui.anon)}/${mb(p.bare.ui.anon)}`).join(", ")}`);
} finally {
  bareRun?.stop();
  await app.stop();
}
