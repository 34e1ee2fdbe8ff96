// Memory of a running live session beside the bare WebKitGTK window's idle memory, measured in
// the same run. Each round: one cold start of the bare window (its PSS at idle), then the test
// build driven through WebDriver to the live page, where consent is ticked, a language chosen,
// the screen watch turned on and instant mode off (so transcription is chunked), "Start
// listening" pressed and a sentence played into a private PulseAudio pipe source; once a chunk
// has been transcribed by the stand-in and the screen watcher has a frame, the PSS of the app's
// processes (the UI process and every process under it) is summed over a few samples. The
// session is stopped after. Prints the medians, each round, and the PSS of each process.
// Usage (needs an X display, PulseAudio, espeak-ng, sox, gnome-keyring, and the test build made
// with the same BML_AI_STAND_IN_PORT):
//   BML_AI_STAND_IN_PORT=18717 xvfb-run -a -s "-screen 0 1920x1080x24" node bench/live/live_pss_bench.mjs [build/test] [rounds]
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { median, pssByProcess, runBare, sleep } from "../shell/processes.mjs";

const build = path.resolve(process.argv[2] ?? "build/test");
const rounds = Number(process.argv[3] ?? 3);
process.env.BML_APP_BINARY ??= path.join(build, "brindlemark");
const bare = path.join(build, "bench/shell/bml_bare_webview");
const SAMPLES = 5;

const { invokeInPage, isolatedEnv, launchApp, switchToWindow } = await import("../../e2e/lib/app.mjs");
const { liveRoadReplies, roadCall, startAiStandIn } = await import("../../e2e/lib/ai-stand-in.mjs");
const { appPid, storeSettings } = await import("../../e2e/lib/live-road.mjs");
const { startKeyring } = await import("../../e2e/lib/keyring.mjs");
const { silence, speech, startPulse } = await import("../../e2e/lib/pulse.mjs");

const QUESTION = "Tell me about a time you led a difficult project?";

// Every transcription hears the question; answers are short and immediate.
async function startStandIn() {
  const road = liveRoadReplies({ transcripts: [], answer: ["Lead with the outcome, then the how."], solution: [], delayMs: 0 });
  return startAiStandIn({
    reply: (r) => (roadCall(r) === "transcribe" ? { json: { text: QUESTION, language: "english" } } : road(r)),
  });
}

// How many requests of each kind the stand-in has answered.
const callCounts = (standIn) => {
  const out = {};
  for (const r of standIn.requests) {
    if (r.method === "OPTIONS") continue;
    const kind = roadCall(r) ?? r.path;
    out[kind] = (out[kind] ?? 0) + 1;
  }
  return out;
};

// Finds page controls by their visible text or label.
const DOM = `
  const byText = (sel, text) => [...document.querySelectorAll(sel)].find((e) => e.textContent.trim() === text) ?? null;
  const button = (text) => byText('button', text);
  const labelled = (label) => document.querySelector('[aria-label="' + label + '"]');
  const choose = (select, value) => {
    if (![...select.options].some((o) => o.value === value)) return false;
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, value);
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  };
`;

// Sums the PSS of the app's processes over a few samples a second apart: the median total and
// the per-process figures of the sample nearest it.
async function sample(pid) {
  const all = [];
  for (let i = 0; i < SAMPLES; i++) {
    if (i > 0) await sleep(1000);
    const processes = pssByProcess(pid);
    all.push({ total: processes.reduce((s, p) => s + p.pss, 0), processes });
  }
  const m = median(all.map((a) => a.total));
  return all.find((a) => a.total === m);
}

async function liveRound(root, standIn) {
  const appRoot = path.join(root, "app");
  const env = isolatedEnv(appRoot);
  const pulse = await startPulse(env, root);
  const keyring = await startKeyring(root);
  let app;
  try {
    app = await launchApp({
      root: appRoot,
      args: ["--automation"],
      extraEnv: { PULSE_RUNTIME_PATH: pulse.env.PULSE_RUNTIME_PATH, ...keyring.env },
    });
    const s = app.session;
    const run = (body, args = []) => s.execute(DOM + body, args);
    const until = (body, timeoutMs = 20000) => s.waitFor(DOM + body, { timeoutMs });
    await switchToWindow(s, "main");
    await storeSettings(s, "sk-bench-live", [["ai.provider", "openai"]]);
    const pid = appPid(env);

    await run("location.hash = '#/live'");
    await until("return document.querySelector('[data-testid=consent-card]') !== null && button('Me (practice)') !== null");
    await sleep(2000);
    const idle = await sample(pid);

    await run("for (const box of document.querySelectorAll('[data-testid=consent-card] input[type=checkbox]')) if (!box.checked) box.click();");
    await run("button('Me (practice)').click()");
    await until("return [...labelled('Audio device').options].some((o) => o.value === 'TestMic')");
    if (!(await run("return choose(labelled('Audio device'), 'TestMic') && choose(document.getElementById('live-language'), 'en')"))) {
      throw new Error("no pipe source or language to choose");
    }
    const watch = "labelled('Coding round — watch my screen')";
    const instant = "labelled('Instant mode')";
    await run(`if (${watch}.getAttribute('aria-checked') !== 'true') ${watch}.click();`);
    await until(`return ${instant} !== null && !${instant}.disabled`);
    await run(`if (${instant}.getAttribute('aria-checked') === 'true') ${instant}.click();`);
    await until(`return ${watch}.getAttribute('aria-checked') === 'true' && ${instant}.getAttribute('aria-checked') !== 'true'`);
    await until("const b = document.querySelector('[data-testid=live-start]'); return b !== null && !b.disabled");
    await run("document.querySelector('[data-testid=live-start]').click()");
    await switchToWindow(s, "main");
    await until("const bar = document.querySelector('[data-testid=live-status-bar]'); return bar !== null && bar.textContent.includes('Listening · AI assistance active')");

    const transcribed = () => callCounts(standIn).transcribe ?? 0;
    const before = transcribed();
    await pulse.play(silence(300));
    await pulse.play(speech(QUESTION, root));
    await pulse.play(silence(1500));
    for (let i = 0; transcribed() === before; i++) {
      if (i > 200) throw new Error("no chunk was transcribed");
      await sleep(50);
    }
    for (let i = 0; ; i++) {
      const snap = await invokeInPage(s, "screen_watch_snapshot", {});
      if (snap.ok && snap.value !== null && snap.value.revision > 0) break;
      if (i > 100) throw new Error(`the screen watcher has no frame: ${JSON.stringify(snap)}`);
      await sleep(100);
    }
    // The answer to the question has had its time; sampling runs while the session listens on.
    await sleep(1500);
    const live = await sample(pid);
    const engine = await run("return document.querySelector('[data-testid=live-status-bar]')?.textContent ?? ''");

    await run("button('Stop').click()");
    await until("return document.querySelector('[data-testid=consent-card]') !== null");
    return { idle, live, engine };
  } finally {
    await app?.stop();
    await keyring.stop();
    await pulse.stop();
  }
}

// Per-process figures summed by process name, in MB.
const byName = (processes) => {
  const out = {};
  for (const p of processes) {
    const o = (out[p.name] ??= { count: 0, mb: 0 });
    o.count++;
    o.mb += p.pss / 1024;
  }
  return Object.entries(out).map(([k, o]) => `${k} x${o.count} ${o.mb.toFixed(1)}`).join(", ");
};

const standIn = await startStandIn();
const bareRuns = [];
const liveRuns = [];
try {
  for (let i = 0; i < rounds; i++) {
    bareRuns.push(await runBare(bare, 0));
    const root = mkdtempSync(path.join(os.tmpdir(), "bml-bench-live-"));
    try {
      liveRuns.push(await liveRound(root, standIn));
    } finally {
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    }
  }
} finally {
  await standIn.close();
}
const f = (kb) => (kb / 1024).toFixed(1);
const barePss = median(bareRuns.map((r) => r.pss));
const idlePss = median(liveRuns.map((r) => r.idle.total));
const livePss = median(liveRuns.map((r) => r.live.total));
const mid = liveRuns.find((r) => r.live.total === livePss);
console.log(`rounds: ${rounds}; stand-in calls: ${JSON.stringify(callCounts(standIn))}`);
console.log(`status bar: ${mid.engine.replace(/\s+/g, " ").slice(0, 120)}`);
console.log(`PSS, bare window at idle: ${f(barePss)} MB`);
console.log(`PSS, app on the live page before starting: ${f(idlePss)} MB; ratio ${(idlePss / barePss).toFixed(2)}x`);
console.log(`PSS, app during a live session (chunked, screen watch on): ${f(livePss)} MB; ratio ${(livePss / barePss).toFixed(2)}x`);
console.log(`  median of the rounds' own ratios: ${median(liveRuns.map((r, i) => r.live.total / bareRuns[i].pss)).toFixed(2)}x`);
console.log(`  each round (live/idle/bare MB): ${liveRuns.map((r, i) => `${f(r.live.total)}/${f(r.idle.total)}/${f(bareRuns[i].pss)}`).join(" ")}`);
console.log(`  by process (MB), bare window: ${byName(bareRuns.find((r) => r.pss === barePss).processes)}`);
console.log(`  live page before starting: ${byName(mid.idle.processes)}`);
console.log(`  live session: ${byName(mid.live.processes)}`);
