// The whole live road in one launch of the application: a session started from the live page
// with consent, speech from a PulseAudio pipe source, the real-time path refused by its
// stand-in and replaced by chunked transcription, a spoken question transcribed, triaged and
// answered as a streamed card in the main window and in the overlay, push-to-answer through
// Control+Shift+A, a scan of the Xvfb screen through Control+Shift+S whose code runs clean, and
// a stop that ends every native run and completes the session record.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { invokeInPage, switchToWindow, until as untilTrue } from "./lib/app.mjs";
import { liveRoadReplies, roadCall } from "./lib/ai-stand-in.mjs";
import { liveRoadApp, threadNames, tickConsent } from "./lib/live-road.mjs";
import { decodePng, setRootColour } from "./lib/x-screen.mjs";
import { startRealtimeStandIn } from "./lib/realtime-stand-in.mjs";

const ROOT_COLOUR = "#2e7d4f";
const Q1 = "Tell me about a time you led a difficult project?";
const A1 = ["Lead with the outcome: ", "I cut the release time ", "from two weeks to two days."];
const Q2 = "How do you handle conflict in a team?";
const A2 = ["Listen first, ", "then agree on the facts ", "before the fix."];
const SOLUTION = ["**Problem** Add the numbers.\n\n", "**Code**\n\n```python\nprint('sum is', sum([2, 3]))\n```\n"];


describe("the whole live road", () => {
  const script = { transcripts: [], answer: A1, solution: SOLUTION, delayMs: 15 };

  let realtime;
  const road = liveRoadApp("road", {
    reply: liveRoadReplies(script),
    peers: async () => [(realtime = await startRealtimeStandIn({ refuse: true }))],
  });
  before(async () => {
    await road.start();
    setRootColour(road.app.env, ROOT_COLOUR);
  });

  after(road.stop);

  const s = () => road.app.session;
  const { run, until, say } = road.driver();
  const invoke = (command, args = {}) => invokeInPage(s(), command, args);
  const key = (combo) => execFileSync("xdotool", ["key", combo], { env: road.app.env });
  const calls = (kind) => road.ai.requests.filter((r) => roadCall(r) === kind);

  test("consent, fall-back, question, overlay, push-to-answer, scan and stop", async () => {
    await switchToWindow(s(), "main");
    const pid = road.app.pid;
    const idleThreads = threadNames(pid);
    assert.deepEqual(await invoke("secret_set", { key: "ai.apiKey", plaintext: "sk-e2e-road" }), { ok: true, value: null });
    assert.deepEqual(await invoke("settings_set", { key: "ai.provider", value: "openai" }), { ok: true, value: null });
    await s().executeAsync("window.__BML_TEST__.useSettingsStore.getState().refresh().then(() => arguments[0]())");

    // The live page before a start: the button names what is missing.
    await run("location.hash = '#/live'");
    await until("return button('Confirm consent to start') !== null");
    await tickConsent(s());
    await until("return button('Choose a language to start') !== null");
    await run("button('Interviewer').click()");
    assert.equal(await run("return chooseOption('TestMic')"), true, "the pipe source is offered for the interviewer");
    assert.equal(await run("return chooseOption('en')"), true);
    await run("controlBy('[role=switch]', 'Coding round — watch my screen').click()");
    await until("return button('Start listening') !== null && !button('Start listening').disabled");
    await run("button('Start listening').click()");

    // Instant mode first: the stand-in refuses the key, the run reconnects (and while it does,
    // says that nothing is heard), then the engine falls back to chunked transcription on the
    // same run.
    await until("return bodyText().includes('Not listening: the sound device or the transcription connection was lost — reconnecting…')");
    await until("return bodyText().includes('Cloud · gpt-4o-transcribe')");
    await until(
      "return new Promise((r) => window.__BML__.invoke('plugin:window|is_visible', { label: 'assistant' }).then(r))",
    );
    await say("Hello, can you hear me?");
    await untilTrue(() => realtime.requests.length >= 1, "the real-time run to reach its stand-in", 15000);
    assert.equal(realtime.requests[0].target, "/v1/realtime?intent=transcription");
    const auth = realtime.requests[0].headers.find(([k]) => k.toLowerCase() === "authorization");
    assert.equal(auth?.[1], "Bearer sk-e2e-road");
    assert.equal(calls("transcribe").length, 0, "nothing is sent for chunk transcription while instant mode runs");

    // Control+Shift+S while waiting: the main window scans the screen and streams a solution.
    key("ctrl+shift+s");
    await until("return button('Run the code') !== null", 20000);
    const [solve] = calls("solve");
    assert.ok(solve, "a vision request was made");
    const image = solve.body.messages
      .flatMap((m) => (Array.isArray(m.content) ? m.content : []))
      .find((p) => p.type === "image_url").image_url.url;
    assert.match(image, /^data:image\/png;base64,/);
    const png = decodePng(image.slice("data:image/png;base64,".length));
    assert.deepEqual([png.width, png.height], [1920, 1080]);
    let painted = 0;
    for (let y = 5; y < png.height; y += 40) for (let x = 5; x < png.width; x += 40) if (png.pixel(x, y) === ROOT_COLOUR) painted++;
    assert.ok(painted > 100, `the capture shows the painted root window (${painted} samples)`);
    await run("button('Run the code').click()");
    const ran = await until("const m = bodyText().match(/Ran clean in \\d+ms \\(python3\\)/); return m && blockWith(m[0], 'sum is 5') ? m[0] : null");
    assert.match(ran, /^Ran clean in \d+ms \(python3\)$/);
    assert.ok(await run("return blockWith('Problem on my screen (scanned)', 'from your screen') !== null"), "the scan is an answer card");

    // The fall-back, announced once it happens.
    await until("return bodyText().includes('Instant (Realtime) mode unavailable — switched to standard transcription.')", 30000);
    const chunkedLabel = await run(
      "const m = window.__BML_TEST__.useSettingsStore.getState().modelStt; return 'Cloud · ' + (m || 'whisper-1');",
    );
    await until(
      `return bodyText().includes(${JSON.stringify(chunkedLabel)}) && !bodyText().includes('Reconnecting') && bodyText().includes('Listening · AI assistance active')`,
    );

    // A spoken question becomes a transcript line, a triaged turn and a streamed answer card.
    script.transcripts.push(Q1);
    await say(Q1);
    await until(`return blockWith(${JSON.stringify("Q: " + Q1)}, ${JSON.stringify(A1.join(""))}) !== null`, 20000);
    assert.equal(calls("transcribe").length, 1);
    const upload = calls("transcribe")[0].body;
    assert.match(upload, /RIFF/, "the chunk's WAV is uploaded");
    assert.match(upload, /name="language"\r\n\r\nen\r\n/);
    const routed = calls("router");
    assert.ok(routed.some((r) => JSON.stringify(r.body.messages).includes(`LATEST TURN:\\n${Q1}`)), "the turn was triaged");

    // The overlay mirrors the confirmed card.
    await switchToWindow(s(), "assistant");
    await until(`return blockWith('Question', ${JSON.stringify(Q1)}, ${JSON.stringify(A1.join(""))}) !== null`);
    assert.ok(await run("return bodyText().includes('Listening')"));
    await switchToWindow(s(), "main");

    // Push-to-answer: the question waits for Control+Shift+A, with its answer drafted meanwhile;
    // the tap shows the draft as the card without asking again.
    script.answer = A2;
    await s().executeAsync("window.__BML_TEST__.useSettingsStore.getState().setPushToAnswer(true).then(() => arguments[0]())");
    await until("return bodyText().includes('Listening… let the interviewer finish, then tap “Answer now”.')");
    script.transcripts.push(Q2);
    await say(Q2);
    await until(`return blockWith('Question so far', ${JSON.stringify(Q2)}) !== null`, 20000);
    await until(`return blockWith('Draft (prepared in advance)', ${JSON.stringify(A2.join(""))}) !== null`);
    assert.equal(await run(`return blockWith(${JSON.stringify("Q: " + Q2)})`), null, "no card before the tap");
    await switchToWindow(s(), "assistant");
    await until(`return blockWith('Push-to-answer', ${JSON.stringify("Q: " + Q2)}, 'Draft (ready on tap)', ${JSON.stringify(A2.join(""))}) !== null`);
    const asked = calls("answer").length + calls("screen-answer").length;
    key("ctrl+shift+a");
    await until(`return blockWith('Question', ${JSON.stringify(Q2)}, ${JSON.stringify(A2.join(""))}) !== null && !bodyText().includes('Draft (ready on tap)')`);
    await switchToWindow(s(), "main");
    await until(`return blockWith(${JSON.stringify("Q: " + Q2)}, ${JSON.stringify(A2.join(""))}) !== null`);
    assert.equal(calls("answer").length + calls("screen-answer").length, asked, "the draft became the card");

    // Stop: every native run ends and the session record is completed.
    const running = threadNames(pid);
    assert.ok(running.includes("bml-audio-run"), running.join(","));
    assert.ok(running.includes("bml-watcher"), running.join(","));
    await run("button('Stop').click()");
    await until("return bodyText().includes('Consent & setup')");
    await until(
      "return new Promise((r) => window.__BML__.invoke('plugin:window|is_visible', { label: 'assistant' }).then((v) => r(!v)))",
    );
    const count = (names, n) => names.filter((x) => x === n).length;
    assert.ok(count(running, "threaded-ml") > count(idleThreads, "threaded-ml"), "the capture stream has its loop");
    const left = threadNames(pid);
    assert.ok(!left.includes("bml-audio-run") && !left.includes("bml-watcher"), left.join(","));
    assert.ok(count(left, "threaded-ml") <= count(idleThreads, "threaded-ml"), "the capture stream's loop ended");

    const sessions = await invoke("entity_list", { kind: "live_session" });
    assert.equal(sessions.value.length, 1);
    const record = sessions.value[0];
    assert.equal(record.data.status, "completed");
    assert.match(record.data.endedAt, /^\d{4}-\d\d-\d\dT/);
    assert.ok(record.data.endedAt > record.data.startedAt);
    assert.equal(record.data.mode, "consent_meeting");
    assert.equal(record.data.source, "Computer audio · TestMic");
    assert.equal(record.data.consentConfirmed, true);
    const lines = await invoke("entity_list", { kind: "transcript", parentId: record.id });
    const stored = lines.value.map((l) => l.data).sort((a, b) => a.seq - b.seq);
    assert.deepEqual(
      stored.map((l) => [l.seq, l.speaker, l.text]),
      [
        [0, "interviewer", Q1],
        [1, "interviewer", Q2],
      ],
    );
  });
});
