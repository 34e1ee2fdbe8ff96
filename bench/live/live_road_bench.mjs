// The live road's latency with instant stand-ins: a question spoken into a PulseAudio pipe
// source during a chunked session started from the live page, to its answer's first token in
// the DOM of the main window and of the overlay, counted from the end of the question's quiet
// time as the chunker counts it: its closing tick, the 200 ms tick whose silence completes the
// 700 ms and closes the chunk. The closing tick is placed on the native tick grid, fitted to
// the arrival times of the run's level events (one a tick, the closing one just before the
// chunk) as the earliest arrival less 200 ms per tick, so one event's own delivery delay drops
// out. The main window's figure is the same-run baseline of the overlay's (bound: overlay ≤
// 1.2 × main); the app's own share is the main window's figure less the stand-ins' reply times
// and the turn segmenter's fixed 1000 ms wait for more speech (bound: 50 ms). Beside it: the
// same share from the end of the speech plus 700 ms, which also books the ticks' quantisation
// (100-300 ms) as the app's, and from the chunk's arrival in the page. The parts: speech end
// to the closing tick, closing tick to the chunk in the page (encoding and the event's trip),
// chunk to upload, transcript to the router, embedding and answer requests, first byte to the
// main window's DOM; main window to overlay split into the publisher's send (its 80 ms
// throttle), the event's delivery and the overlay's render. Prints one JSON line with the
// medians, each round and the breaks found in the tick grid.
// Usage (needs an X display, PulseAudio, espeak-ng, sox and the test build made with the same
// BML_AI_STAND_IN_PORT):
//   BML_AI_STAND_IN_PORT=18714 xvfb-run -a -s "-screen 0 1920x1080x24" node bench/live/live_road_bench.mjs [build/test] [rounds]
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

const build = path.resolve(process.argv[2] ?? "build/test");
const rounds = Number(process.argv[3] ?? 5);
process.env.BML_APP_BINARY ??= path.join(build, "brindlemark");

const { isolatedEnv, launchApp, switchToWindow } = await import("../../e2e/lib/app.mjs");
const { clockMs, liveRoadReplies, roadCall, startAiStandIn } = await import("../../e2e/lib/ai-stand-in.mjs");
const { startKeyring } = await import("../../e2e/lib/keyring.mjs");
const { DOM, QUESTIONS, readyLivePage, storeSettings } = await import("../../e2e/lib/live-road.mjs");
const { silence, speech, startPulse } = await import("../../e2e/lib/pulse.mjs");

// The chunker's own rule, read from its header so the checks follow it.
const chunkerHeader = readFileSync(new URL("../../src/audio/chunker.h", import.meta.url), "utf8");
const chunkerConstant = (name) => {
  const m = chunkerHeader.match(new RegExp(`\\b${name}\\s*=\\s*([0-9.]+)f?;`));
  if (!m) throw new Error(`src/audio/chunker.h: no ${name}`);
  return Number(m[1]);
};
const TICK_MS = chunkerConstant("kTickMs");
const QUIET_MS = chunkerConstant("kSilenceToCloseMs");
const SPEECH_THRESHOLD = chunkerConstant("kSpeechThreshold");
const QUIET_TICKS = Math.ceil(QUIET_MS / TICK_MS); // the closing tick is the last of these
const SEGMENTER_WAIT_MS = 1000; // the turn segmenter waits this long for more chunked speech

// The native ticks keep a 200 ms grid unless one is more than a tick late, when the grid
// restarts; a gap of over 1.5 ticks between level arrivals (a restart, or events missed) ends
// one stretch of the grid. Within the stretch holding tick `i`, each arrival is its tick's time
// plus a delivery delay, so the earliest arrival less 200 ms per tick places the grid.
const joined = (levels, k) => levels[k].at - levels[k - 1].at <= 1.5 * TICK_MS;
function tickTime(levels, i) {
  let from = i;
  while (from > 0 && joined(levels, from)) from--;
  let to = i;
  while (to + 1 < levels.length && joined(levels, to + 1)) to++;
  let origin = Infinity;
  for (let k = from; k <= to; k++) origin = Math.min(origin, levels[k].at - TICK_MS * (k - from));
  return origin + TICK_MS * (i - from);
}

// The round's closing tick: the last level event before its chunk. Checked against the
// chunker's rule (the closing tick and the ticks before it quiet, the one before them loud) and
// against the chunk's start on the run clock (a tick's index × 200 ms, so no event was missed).
function closingTick(levels, chunk, n) {
  const i = levels.findLastIndex((l) => l.at <= chunk.at);
  const loud = (k) => levels[k].rms >= SPEECH_THRESHOLD; // false for a missing level, as natively
  const fail = (why) => {
    const near = levels.slice(Math.max(0, i - QUIET_TICKS - 2), i + 1).map((l) => l.rms);
    throw new Error(`round ${n}, closing tick ${i}: ${why}; levels up to it: ${JSON.stringify(near)}`);
  };
  if (i < QUIET_TICKS) fail("too few ticks before it");
  for (let k = i - QUIET_TICKS + 1; k <= i; k++) if (loud(k)) fail(`tick ${k} is loud, not quiet`);
  if (!loud(i - QUIET_TICKS)) fail(`tick ${i - QUIET_TICKS} is quiet, not the last loud one`);
  const first = chunk.startMs / TICK_MS;
  if (!Number.isInteger(first) || first > i - QUIET_TICKS || !loud(first))
    fail(`the chunk's start, ${chunk.startMs} ms on the run clock, is not a loud tick before it`);
  return tickTime(levels, i);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? null : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const round1 = (v) => Math.round(v * 10) / 10;

const root = mkdtempSync(path.join(os.tmpdir(), "bml-bench-road-"));
const appRoot = path.join(root, "app");
const env = isolatedEnv(appRoot);
const pulse = await startPulse(env, root);
const keyring = await startKeyring(root);
const script = { transcripts: [], answer: [], solution: [], delayMs: 0 };
const ai = await startAiStandIn({ reply: liveRoadReplies(script) });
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
  await storeSettings(s, "sk-bench-road", [
    ["ai.provider", "openai"],
    ["ai.stt.realtime", "false"],
    ["ai.live.watchScreen", "false"],
    ["ai.live.pushToAnswer", "false"],
  ]);
  await readyLivePage(s);
  // Notes when each level event and speech chunk reaches the page: the run id is read off the
  // bridge's audio_start message, so the figures split into the native part and the page's.
  await run(`window.__chunks = []; window.__levels = []; window.__runs = 0; window.__sent = {};
    const channel = window.webkit.messageHandlers.bml;
    const post = channel.postMessage.bind(channel);
    channel.postMessage = (message) => {
      const { command, args } = JSON.parse(message);
      const at = performance.timeOrigin + performance.now();
      if (command === 'audio_start') {
        window.__runs++;
        window.__BML__.listen('audio:' + args.runId + ':level', (p) => window.__levels.push({ at: performance.timeOrigin + performance.now(), rms: p?.rms ?? null }));
        window.__BML__.listen('stt:' + args.runId + ':chunk', (p) => window.__chunks.push({ at: performance.timeOrigin + performance.now(), startMs: p.startMs }));
      }
      if (command === 'plugin:event|emit' && args.event === 'copilot:update') {
        const text = JSON.stringify(args.payload);
        for (const m of window.__markers ?? []) if (!(m in window.__sent) && text.includes(m)) window.__sent[m] = at;
      }
      return post(message);
    };`);
  await run("button('Start listening').click()");
  await until("return bodyText().includes('Listening · AI assistance active')");

  // Each window notes when a marker first shows in its DOM (the answer's first token).
  const watch = `window.__shown = {}; window.__markers = [];
    new MutationObserver(() => {
      const at = performance.timeOrigin + performance.now();
      const t = document.body.textContent;
      for (const m of window.__markers) if (!(m in window.__shown) && t.includes(m)) window.__shown[m] = at;
    }).observe(document.body, { childList: true, subtree: true, characterData: true });`;
  await run(watch);
  await switchToWindow(s, "assistant");
  await run(watch);
  await run(`window.__got = {};
    window.__BML__.listen('copilot:update', (p) => {
      const at = performance.timeOrigin + performance.now();
      const text = JSON.stringify(p);
      for (const m of window.__markers) if (!(m in window.__got) && text.includes(m)) window.__got[m] = at;
    });`);
  await switchToWindow(s, "main");

  const results = [];
  for (let n = 0; n <= rounds; n++) {
    const question = QUESTIONS[n % QUESTIONS.length];
    const marker = `Answer ${n + 1} first.`;
    script.answer = [marker, " The rest follows ", "in two more pieces."];
    script.transcripts.push(question);
    for (const label of ["main", "assistant"]) {
      await switchToWindow(s, label);
      await run("window.__markers.push(arguments[0])", [marker]);
    }
    await switchToWindow(s, "main");
    const spoken = speech(question, root);
    const from = ai.requests.length;
    const chunksBefore = await run("return window.__chunks.length");
    await pulse.play(silence(300));
    await pulse.play(spoken);
    const speechEnd = clockMs();
    const quietEnd = speechEnd + QUIET_MS;
    await pulse.play(silence(1200));
    await switchToWindow(s, "assistant");
    await until(`return window.__shown[${JSON.stringify(marker)}] !== undefined`);
    const overlayAt = await run(`return window.__shown[${JSON.stringify(marker)}]`);
    const gotAt = await run(`return window.__got[${JSON.stringify(marker)}] ?? null`);
    await switchToWindow(s, "main");
    const mainAt = await run(`return window.__shown[${JSON.stringify(marker)}] ?? null`);
    const chunk = await run("return window.__chunks[arguments[0]] ?? null", [chunksBefore]);
    const sentAt = await run(`return window.__sent[${JSON.stringify(marker)}] ?? null`);
    const asked = ai.requests.slice(from);
    const first = (kind) => asked.find((r) => roadCall(r) === kind);
    const [stt, embed, router, answer] = ["transcribe", "embed", "router", "answer"].map(first);
    if (!stt || !router || !answer || mainAt === null || chunk === null) throw new Error(`round ${n}: missing ${JSON.stringify({ stt: !!stt, router: !!router, answer: !!answer, mainAt, chunk: chunk !== null })}`);
    if ((await run("return window.__runs")) !== 1) throw new Error("the session started more than one capture run");
    const closeAt = closingTick(await run("return window.__levels"), chunk, n);
    const took = (r) => (r ? r.repliedAt - r.at : 0);
    // The stand-ins' time on the road: the transcription, then the slower of the router's
    // reply and the answer's first byte (they run side by side), plus the evidence embedding
    // when it was asked after the segmenter's wait (one asked during the wait is off the road).
    const embedOnRoad = embed && embed.at >= stt.repliedAt + SEGMENTER_WAIT_MS;
    const standIns = took(stt) + (embedOnRoad ? took(embed) : 0) + Math.max(took(router), answer.firstByteAt - answer.at);
    const main = mainAt - closeAt;
    const overlay = overlayAt - closeAt;
    const round = {
      mainMs: round1(main),
      overlayMs: round1(overlay),
      ratio: Math.round((overlay / main) * 1000) / 1000,
      appShareMs: round1(main - standIns - SEGMENTER_WAIT_MS),
      // The share as counted from the end of the speech plus 700 ms: it also books the wait
      // for the tick that completes the silence.
      shareFromSpeechEndMs: round1(mainAt - quietEnd - standIns - SEGMENTER_WAIT_MS),
      // The same share from the chunk's arrival in the page: without the chunk's way out of
      // the native side.
      pageShareMs: round1(mainAt - chunk.at - standIns - SEGMENTER_WAIT_MS),
      standInsMs: round1(standIns),
      speechEndToClosingTickMs: round1(closeAt - speechEnd),
      closingTickToChunkMs: round1(chunk.at - closeAt),
      chunkToUploadMs: round1(stt.at - chunk.at),
      transcriptToAnswerAskedMs: round1(answer.at - stt.repliedAt - SEGMENTER_WAIT_MS),
      transcriptToRouterAskedMs: round1(router.at - stt.repliedAt - SEGMENTER_WAIT_MS),
      transcriptToEmbedAskedMs: embed ? round1(embed.at - stt.repliedAt - SEGMENTER_WAIT_MS) : null,
      embedToAnswerAskedMs: embed ? round1(answer.at - embed.repliedAt) : null,
      firstByteToMainMs: round1(mainAt - answer.firstByteAt),
      mainToOverlayMs: round1(overlayAt - mainAt),
      mainToSentMs: sentAt === null ? null : round1(sentAt - mainAt),
      sentToOverlayEventMs: sentAt === null || gotAt === null ? null : round1(gotAt - sentAt),
      overlayEventToShownMs: gotAt === null ? null : round1(overlayAt - gotAt),
    };
    if (n > 0) results.push(round); // the first round warms the pages up
    await new Promise((r) => setTimeout(r, 2500)); // beyond the triage's merge window
  }
  const med = (k) => round1(median(results.map((r) => r[k])));
  const levels = await run("return window.__levels");
  const gridBreaks = levels.filter((_, k) => k > 0 && !joined(levels, k)).length;
  const ratio = Math.round(median(results.map((r) => r.ratio)) * 1000) / 1000;
  console.log(
    JSON.stringify({
      overlayMs: med("overlayMs"),
      mainMs: med("mainMs"),
      ratio,
      ratioBound: 1.2,
      appShareMs: med("appShareMs"),
      appShareBound: 50,
      shareFromSpeechEndMs: med("shareFromSpeechEndMs"),
      pageShareMs: med("pageShareMs"),
      standInsMs: med("standInsMs"),
      segmenterWaitMs: SEGMENTER_WAIT_MS,
      speechEndToClosingTickMs: med("speechEndToClosingTickMs"),
      closingTickToChunkMs: med("closingTickToChunkMs"),
      levelEvents: levels.length,
      gridBreaks,
      chunkToUploadMs: med("chunkToUploadMs"),
      transcriptToAnswerAskedMs: med("transcriptToAnswerAskedMs"),
      transcriptToRouterAskedMs: med("transcriptToRouterAskedMs"),
      transcriptToEmbedAskedMs: med("transcriptToEmbedAskedMs"),
      embedToAnswerAskedMs: med("embedToAnswerAskedMs"),
      firstByteToMainMs: med("firstByteToMainMs"),
      mainToOverlayMs: med("mainToOverlayMs"),
      mainToSentMs: med("mainToSentMs"),
      sentToOverlayEventMs: med("sentToOverlayEventMs"),
      overlayEventToShownMs: med("overlayEventToShownMs"),
      rounds: results,
    }),
  );
} finally {
  await app?.stop();
  await ai.close();
  await keyring.stop();
  await pulse.stop();
  rmSync(root, { recursive: true, force: true });
}
