// Shell benchmarks: the application against a bare WebKitGTK window measured in the same run.
//   bridge round trip of a trivial command (10,000 sequential awaited calls), median and p99
//   10,000 events emitted from a worker thread, in order, events/s
//   cold start to the first frame after the main page's first render, the page's part split into
//   its scripts (navigation start to the main program), the first render and the frame after it;
//   the dashboard's first render in page time beside the bare page's first frame
//   memory at idle after first render: PSS summed over every process of the program
// Usage (needs an X display; the test build's binaries):
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/shell/shell_bench.mjs [build/test]
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { isolatedEnv } from "../../e2e/lib/app.mjs";
import { descendants, median, pssByProcess, runBare, settle, sleep } from "./processes.mjs";

const build = path.resolve(process.argv[2] ?? "build/test");
process.env.BML_APP_BINARY ??= path.join(build, "brindlemark");
const bare = path.join(build, "bench/shell/bml_bare_webview");
const runs = Number(process.env.BML_BENCH_RUNS ?? 9);

const benchScript = `
  await window.__BML__.invoke('plugin:test|bridge_arrivals', {});
  for (let i = 0; i < 10000; i++) {
    await window.__BML__.invoke('proxy_stream_cancel', { streamId: 'bench' }).catch(() => {});
  }
  const rt = await window.__BML__.invoke('plugin:test|bridge_arrivals', {});
  const events = await new Promise((resolve) => {
    const n = 10000; let next = 0, inOrder = true;
    const t0 = performance.now();
    const stop = window.__BML__.listen('bench:burst', (p) => {
      if (p.seq !== next) inOrder = false;
      if (++next === n) { stop(); resolve({ perSecond: n / ((performance.now() - t0) / 1000), inOrder }); }
    });
    window.__BML__.invoke('plugin:test|emit_burst', { event: 'bench:burst', count: n });
  });
  return { rt, events };`;

// Starts the application straight (no WebDriver), reads the first-frame time it reports, its
// memory at idle and, when asked, the in-page bridge figures.
async function runApp(measureBridge) {
  const root = mkdtempSync(path.join(os.tmpdir(), "bml-bench-"));
  // The page's time origin (its navigation start) splits the figure into start-up and page.
  const env = {
    ...process.env,
    ...isolatedEnv(root),
    BML_BENCH_FIRST_FRAME: "1",
    BML_BENCH_SCRIPT:
      "const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? NaN;" +
      "return { origin: performance.timeOrigin, mainStart: at('bml:main-start'), firstRender: at('bml:first-render') };",
  };
  const t0 = Date.now();
  const child = spawn(process.env.BML_APP_BINARY, [], { env, stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  let buf = "";
  child.stdout.on("data", (d) => {
    buf += d;
    let i;
    while ((i = buf.indexOf("\n")) >= 0) {
      lines.push(JSON.parse(buf.slice(0, i)));
      buf = buf.slice(i + 1);
    }
  });
  const next = async () => {
    while (lines.length === 0) {
      if (child.exitCode !== null) throw new Error(`application exited ${child.exitCode}`);
      await sleep(10);
    }
    return lines.shift();
  };
  const out = { start: (await next()).firstFrameAt - t0 };
  const marks = (await next()).bench;
  out.origin = marks.origin - t0;
  out.mainStart = marks.mainStart;
  out.firstRender = marks.firstRender;
  await sleep(2000);
  out.processes = pssByProcess(child.pid);
  out.pss = out.processes.reduce((sum, p) => sum + p.pss, 0);
  const pids = descendants(child.pid);
  child.kill("SIGTERM");
  await new Promise((r) => child.once("exit", r));
  await settle(pids);
  if (measureBridge) {
    const env2 = { ...env, BML_BENCH_SCRIPT: benchScript };
    const c2 = spawn(process.env.BML_APP_BINARY, [], { env: env2, stdio: ["ignore", "pipe", "inherit"] });
    let b2 = "";
    const result = await new Promise((resolve, reject) => {
      c2.stdout.on("data", (d) => {
        b2 += d;
        for (const l of b2.split("\n")) {
          if (l.startsWith('{"bench')) resolve(JSON.parse(l));
        }
      });
      c2.on("exit", (c) => reject(new Error(`application exited ${c}`)));
    });
    const pids2 = descendants(c2.pid);
    c2.kill("SIGTERM");
    await new Promise((r) => c2.once("exit", r));
    await settle(pids2);
    if (result.benchError) throw new Error(result.benchError);
    out.rt = result.bench.rt;
    out.events = result.bench.events;
  }
  rmSync(root, { recursive: true, force: true });
  return out;
}

const bareRuns = [];
const appRuns = [];
for (let i = 0; i < runs; i++) {
  bareRuns.push(await runBare(bare, i === 0 ? 10000 : 0));
  appRuns.push(await runApp(i === 0));
}
const f = (x, d = 1) => x.toFixed(d);
const bareStart = median(bareRuns.map((r) => r.start));
const appStart = median(appRuns.map((r) => r.start));
const barePss = median(bareRuns.map((r) => r.pss)) / 1024;
const appPss = median(appRuns.map((r) => r.pss)) / 1024;
const bareRt = bareRuns[0].rt;
const appRt = appRuns[0].rt;
console.log(`runs: ${runs} cold starts each`);
console.log(`round trip (10,000 sequential): app median ${f(appRt.medianMs, 3)} ms, p99 ${f(appRt.p99Ms, 3)} ms; bare median ${f(bareRt.medianMs, 3)} ms, p99 ${f(bareRt.p99Ms, 3)} ms; ratio ${f(appRt.medianMs / bareRt.medianMs, 2)}x`);
console.log(`events from a worker: ${f(appRuns[0].events.perSecond, 0)} events/s, in order: ${appRuns[0].events.inOrder}`);
console.log(`cold start to first frame: app ${f(appStart, 0)} ms, bare ${f(bareStart, 0)} ms; ratio ${f(appStart / bareStart, 2)}x`);
console.log(`  median of the runs' own ratios (each app start beside the bare start just before it): ${f(median(appRuns.map((r, i) => r.start / bareRuns[i].start)), 2)}x`);
console.log(`  of which the page (its navigation start to the first frame): app ${f(median(appRuns.map((r) => r.start - r.origin)), 0)} ms, bare ${f(median(bareRuns.map((r) => r.start - r.origin)), 0)} ms`);
console.log(`  app page: scripts ${f(median(appRuns.map((r) => r.mainStart)), 0)} ms, first render ${f(median(appRuns.map((r) => r.firstRender - r.mainStart)), 0)} ms, to the first frame ${f(median(appRuns.map((r) => r.start - r.origin - r.firstRender)), 0)} ms`);
// The dashboard's first render in page time (the time origin is the navigation start), beside
// the bare page's first frame in its own page time.
console.log(`  the dashboard's first render at ${f(median(appRuns.map((r) => r.firstRender)), 0)} ms of page time; bare page's first frame at ${f(median(bareRuns.map((r) => r.start - r.origin)), 0)} ms of page time`);
console.log(`  each run (app/bare ms): ${appRuns.map((r, i) => `${f(r.start, 0)}/${f(bareRuns[i].start, 0)}`).join(" ")}`);
console.log(`PSS at idle: app ${f(appPss)} MB, bare ${f(barePss)} MB; ratio ${f(appPss / barePss, 2)}x`);
// Libraries shared with other programs on the machine split their pages among more processes
// at some moments than at others, so each run's own ratio is the steadier figure.
console.log(`  median of the runs' own ratios: ${f(median(appRuns.map((r, i) => r.pss / bareRuns[i].pss)), 2)}x`);
// Where the memory is: each process's PSS (summed by name) in the median runs.
const byName = (processes) => {
  const out = {};
  for (const p of processes) {
    const o = (out[p.name] ??= { count: 0, mb: 0 });
    o.count++;
    o.mb += p.pss / 1024;
  }
  return Object.entries(out).map(([k, o]) => `${k} x${o.count} ${f(o.mb)}`).join(", ");
};
const atMedian = (list, mb) => list.find((r) => r.pss / 1024 === mb).processes;
console.log(`  by process (MB): app ${byName(atMedian(appRuns, appPss))}; bare ${byName(atMedian(bareRuns, barePss))}`);
