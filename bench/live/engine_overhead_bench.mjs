// The web engine's own overhead on the live road with instant stand-ins, over many scripted
// turns of a real-time session started from the live page: the real-time stand-in sends each
// turn's transcript (two partial pieces, then the final line) while a steady tone keeps the
// capture's speech counter fed, the AI stand-in answers the embedding, the router and the
// streamed answer at once. Marks are made in the main window's page as things happen there:
// the final line's arrival (the segmenter's quiet time ends 350 ms later), each request as
// `fetch` issues it, its reply, the answer's first streamed bytes, and the answer's first words
// in the DOM. Bounds: quiet end -> answer request and first delta -> card text, each <= 20 ms
// median. Turns are spaced beyond triage's 2 s merge window so each stays a turn of its own.
// A turn's evidence may start before its quiet end (a negative quietEndToEmbedAskedMs): the
// page starts it with the line. Prints one JSON line: per build, the medians and p90 of each
// part, the turns counted, the embedding requests and CORS preflights the stand-in saw, and
// the native commands each turn sent between its quiet end and its answer request (calls per
// turn, median round trip as the page saw it).
// Several builds (each made with the same BML_AI_STAND_IN_PORT) take turns in the same run,
// in rounds of a launch each, so their figures compare.
// Usage (needs an X display and PulseAudio; each build directory holds brindlemark and
// tests/peers/bml_realtime_stand_in):
//   BML_AI_STAND_IN_PORT=18721 xvfb-run -a -s "-screen 0 1920x1080x24" node bench/live/engine_overhead_bench.mjs [--turns 200] [--rounds 1] [--cycle 2200] [build/test ...]
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  if (i < 0) return fallback;
  const [, value] = argv.splice(i, 2);
  return Number(value);
};
const turns = option("--turns", 200);
const cycleMs = option("--cycle", 2200);
const rounds = option("--rounds", 1);
const builds = (argv.length > 0 ? argv : ["build/test"]).map((b) => path.resolve(b));
const WARM_UP = 3; // the first turns load the answer code and warm the pages
const QUIET_MS = 350; // the segmenter's quiet time on the real-time path

const { isolatedEnv, launchApp, switchToWindow } = await import("../../e2e/lib/app.mjs");
const { liveRoadReplies, roadCall, startAiStandIn } = await import("../../e2e/lib/ai-stand-in.mjs");
const { startKeyring } = await import("../../e2e/lib/keyring.mjs");
const { DOM, QUESTIONS, readyLivePage, storeSettings } = await import("../../e2e/lib/live-road.mjs");
const { startPulse, MIC_RATE } = await import("../../e2e/lib/pulse.mjs");
const { startRealtimeStandIn } = await import("../../e2e/lib/realtime-stand-in.mjs");

const question = (n) => `Question ${n}: ${QUESTIONS[n % QUESTIONS.length]}`;
// The newest turn a request is about: older turns reach it only as context or memory.
const turnIn = (text) => Math.max(-1, ...[...text.matchAll(/Question (\d+):/g)].map((m) => Number(m[1])));

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const quantile = (xs, q) => {
  const s = sorted(xs);
  if (s.length === 0) return null;
  const at = (s.length - 1) * q;
  const lo = Math.floor(at);
  return s[lo] + (s[Math.min(lo + 1, s.length - 1)] - s[lo]) * (at - lo);
};
const round1 = (v) => (v === null ? null : Math.round(v * 10) / 10);
const { sleep } = await import("../shell/processes.mjs");

// A tone loud enough for the capture's speech test (0.012 of full scale), in 1 s pieces.
function tone(ms) {
  const out = new Int16Array((MIC_RATE * ms) / 1000);
  for (let i = 0; i < out.length; i++) out[i] = Math.round(6000 * Math.sin((2 * Math.PI * 220 * i) / MIC_RATE));
  return out;
}

// In the main window, before the start: the run id off the bridge's audio_start message, so
// the final lines of the run can be noted; every request and reply of a turn through `fetch`;
// the answer's first words as they enter the DOM. Each is a performance mark named
// "bench:<what>:<turn>".
const INSTRUMENT = `
  const mark = (what, n, at) => performance.mark('bench:' + what + ':' + n, { startTime: at });
  const turnIn = ${turnIn.toString()};
  window.__benchCommands = [];
  const channel = window.webkit.messageHandlers.bml;
  const post = channel.postMessage.bind(channel);
  channel.postMessage = (message) => {
    const { command, args } = JSON.parse(message);
    if (command === 'audio_start' && !window.__benchListening) {
      window.__benchListening = true;
      window.__BML__.listen('stt:' + args.runId + ':transcript', (e) => {
        if (e && e.final) mark('final', turnIn(e.text), performance.now());
      });
    }
    const at = performance.now();
    const sent = post(message);
    // Answers come back as the engine's error replies, which the page's bridge reads.
    const ended = () => { window.__benchCommands.push([command, at, performance.now()]); };
    sent.then(ended, ended);
    return sent;
  };
  const fetchNow = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const at = performance.now();
    const url = typeof input === 'string' ? input : input.url;
    const body = typeof init?.body === 'string' ? init.body : '';
    const kind = url.endsWith('/embeddings') ? 'embed'
      : url.endsWith('/chat/completions') ? (body.includes('"json_object"') ? 'router' : 'answer') : null;
    const n = kind === null ? -1 : turnIn(body);
    if (n < 0) return fetchNow(input, init);
    mark(kind + 'Asked', n, at);
    return fetchNow(input, init).then((r) => {
      mark(kind + 'Replied', n, performance.now());
      if (kind !== 'answer' || r.body === null) return r;
      let first = true;
      const noted = new TransformStream({
        transform(chunk, out) {
          if (first) { first = false; mark('firstBytes', n, performance.now()); }
          out.enqueue(chunk);
        },
      });
      return new Response(r.body.pipeThrough(noted), { status: r.status, statusText: r.statusText, headers: r.headers });
    });
  };
  const shown = new Set();
  new MutationObserver((records) => {
    const at = performance.now();
    for (const r of records) {
      const t = r.type === 'characterData' ? r.target.data : [...r.addedNodes].map((x) => x.textContent).join(' ');
      for (const m of t.matchAll(/Answer (\\d+) first\\./g)) {
        if (!shown.has(m[1])) { shown.add(m[1]); mark('shown', m[1], at); }
      }
    }
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
`;

async function runBuild(build, turns) {
  const binary = path.join(build, "brindlemark");
  process.env.BML_APP_BINARY = binary;
  const root = mkdtempSync(path.join(os.tmpdir(), "bml-bench-engine-"));
  const appRoot = path.join(root, "app");
  const env = isolatedEnv(appRoot);
  const pulse = await startPulse(env, root);
  const keyring = await startKeyring(root);
  const realtime = await startRealtimeStandIn();
  const road = liveRoadReplies({ transcripts: [], answer: [], solution: [], delayMs: 0 });
  const ai = await startAiStandIn({
    reply: (r) => {
      if (roadCall(r) !== "answer") return road(r);
      const n = turnIn(JSON.stringify(r.body));
      return { sse: [`Answer ${n} first.`, " The rest follows ", "in two more pieces."], delayMs: 0 };
    },
  });
  let app;
  let feeding = true;
  const feed = (async () => {
    const second = tone(1000);
    while (feeding) await pulse.play(second);
  })();
  try {
    app = await launchApp({
      root: appRoot,
      args: ["--automation"],
      extraEnv: {
        PULSE_RUNTIME_PATH: pulse.env.PULSE_RUNTIME_PATH,
        ...realtime.env,
        ...keyring.env,
      },
    });
    const s = app.session;
    const run = (body, args = []) => s.execute(DOM + body, args);
    const until = (body, timeoutMs = 20000) => s.waitFor(DOM + body, { timeoutMs });
    await switchToWindow(s, "main");
    await storeSettings(s, "sk-bench-engine", [
      ["ai.provider", "openai"],
      ["ai.stt.realtime", "true"],
      ["ai.triage.smart", "true"],
      ["ai.live.watchScreen", "false"],
      ["ai.live.pushToAnswer", "false"],
    ]);
    await readyLivePage(s);
    await run(INSTRUMENT);
    await run("button('Start listening').click()");
    await until("return bodyText().includes('Listening · AI assistance active')");
    const deadline = Date.now() + 20000;
    while (!realtime.messages.some((m) => m.type === "session.update")) {
      if (Date.now() > deadline) throw new Error("the real-time run did not reach its stand-in");
      await sleep(50);
    }
    await sleep(1500); // the tone's speech ticks for the first line

    const start = Date.now();
    for (let n = 0; n < WARM_UP + turns; n++) {
      const wait = start + n * cycleMs - Date.now();
      if (wait > 0) await sleep(wait);
      const text = question(n);
      const item = `item_${n}`;
      const cut = text.indexOf(":") + 1;
      realtime.send({ type: "conversation.item.input_audio_transcription.delta", item_id: item, delta: text.slice(0, cut) });
      await sleep(120);
      realtime.send({ type: "conversation.item.input_audio_transcription.delta", item_id: item, delta: text.slice(cut) });
      await sleep(120);
      realtime.send({ type: "conversation.item.input_audio_transcription.completed", item_id: item, transcript: text });
    }
    const last = WARM_UP + turns - 1;
    await until(`return performance.getEntriesByName('bench:shown:${last}').length > 0`, 15000).catch(() => undefined);
    const marks = await run(
      "return performance.getEntriesByType('mark').filter((m) => m.name.startsWith('bench:')).map((m) => [m.name, performance.timeOrigin + m.startTime])",
    );
    const commands = await run(
      "return window.__benchCommands.map(([c, a, b]) => [c, performance.timeOrigin + a, performance.timeOrigin + b])",
    );
    const byTurn = new Map();
    for (const [name, at] of marks) {
      const [, what, n] = name.split(":");
      if (!byTurn.has(Number(n))) byTurn.set(Number(n), {});
      byTurn.get(Number(n))[what] ??= at;
    }
    const merged = ai.requests.filter((r) => roadCall(r) === "router" && JSON.stringify(r.body).split("LATEST TURN:")[1]?.match(/Question \d+:/g)?.length > 1).length;
    const embedStandIn = new Map();
    for (const r of ai.requests) {
      if (roadCall(r) === "embed") embedStandIn.set(turnIn(JSON.stringify(r.body)), r);
    }
    const preflights = ai.requests.filter((r) => r.method === "OPTIONS").length;
    const embeds = ai.requests.filter((r) => roadCall(r) === "embed").length;
    const parts = {
      quietEndToAnswerAskedMs: (t) => t.answerAsked - (t.final + QUIET_MS),
      firstBytesToShownMs: (t) => t.shown - t.firstBytes,
      quietEndToRouterAskedMs: (t) => t.routerAsked - (t.final + QUIET_MS),
      quietEndToEmbedAskedMs: (t) => t.embedAsked - (t.final + QUIET_MS),
      embedRoundTripMs: (t) => t.embedReplied - t.embedAsked,
      embedRepliedToAnswerAskedMs: (t) => t.answerAsked - t.embedReplied,
      answerAskedToFirstBytesMs: (t) => t.firstBytes - t.answerAsked,
      quietEndToShownMs: (t) => t.shown - (t.final + QUIET_MS),
    };
    const counted = [...byTurn.entries()].filter(([n, t]) => n >= WARM_UP && Object.keys(parts).every((k) => Number.isFinite(parts[k](t))));
    // The native commands a turn's page sends between the quiet end and its answer request.
    const onTheWay = {};
    for (const [, t] of counted) {
      for (const [name, at, done] of commands) {
        if (at < t.final + QUIET_MS || at > t.answerAsked) continue;
        (onTheWay[name] ??= []).push(done - at);
      }
    }
    return {
      asked: turns,
      merged,
      preflights,
      embeds,
      onTheWay,
      values: counted.map(([n, t]) => ({
        ...Object.fromEntries(Object.entries(parts).map(([key, f]) => [key, f(t)])),
        embedStandInReplyMs: (embedStandIn.get(n)?.repliedAt ?? NaN) - (embedStandIn.get(n)?.at ?? NaN),
        // Page to stand-in (the request's body read) and back (the reply's end to the page).
        embedToStandInMs: (embedStandIn.get(n)?.at ?? NaN) - t.embedAsked,
        embedFromStandInMs: t.embedReplied - (embedStandIn.get(n)?.repliedAt ?? NaN),
      })),
    };
  } finally {
    feeding = false;
    await feed.catch(() => undefined);
    await app?.stop();
    await ai.close();
    await realtime.stop();
    await keyring.stop();
    await pulse.stop();
    rmSync(root, { recursive: true, force: true });
  }
}

// The builds take turns, swapping order every round, so a drift of the machine's speed falls
// on each alike.
const pooled = new Map(builds.map((b) => [b, { asked: 0, merged: 0, preflights: 0, embeds: 0, onTheWay: {}, values: [] }]));
for (let r = 0; r < rounds; r++) {
  const order = r % 2 === 0 ? builds : [...builds].reverse();
  for (const build of order) {
    const got = await runBuild(build, Math.ceil(turns / rounds));
    const into = pooled.get(build);
    into.asked += got.asked;
    into.merged += got.merged;
    into.preflights += got.preflights;
    into.embeds += got.embeds;
    for (const [name, ms] of Object.entries(got.onTheWay)) (into.onTheWay[name] ??= []).push(...ms);
    into.values.push(...got.values);
  }
}
const runs = [...pooled.entries()].map(([build, { asked, merged, preflights, embeds, onTheWay, values }]) => {
  const figures = {};
  for (const key of Object.keys(values[0] ?? {})) {
    const xs = values.map((v) => v[key]).filter(Number.isFinite);
    figures[key] = { median: round1(quantile(xs, 0.5)), p90: round1(quantile(xs, 0.9)) };
  }
  // Each command's calls per counted turn and its median round trip as the page sees it.
  const commands = Object.fromEntries(
    Object.entries(onTheWay).map(([name, ms]) => [name, { perTurn: round1(ms.length / values.length), medianMs: round1(quantile(ms, 0.5)) }]),
  );
  return { build, turns: values.length, asked, merged, embeds, preflights, ...figures, commands };
});
console.log(JSON.stringify({ boundMs: 20, cycleMs, rounds, runs }));
