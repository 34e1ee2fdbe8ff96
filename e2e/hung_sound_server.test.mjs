// Whole-app test of a live session started while the sound server is hung (the real PulseAudio
// of the run stopped with SIGSTOP): the capture never opens, so neither the main window nor the
// overlay (nor the capture indicator) ever reads "Listening"; once the capture's wait gives up,
// both say in words that listening stopped and what to do. When the server answers again, the
// overlay's Start again brings the capture back on the same session and a question spoken then
// is heard and answered in both windows.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { switchToWindow } from "./lib/app.mjs";
import { liveRoadReplies } from "./lib/ai-stand-in.mjs";
import {
  CHUNKED_SESSION,
  OVERLAY_ERROR,
  OVERLAY_STATUS,
  RAW_CAPTURE_ERROR as RAW,
  STOP_WATCH,
  WATCH_LISTENING,
  liveRoadApp,
  readyLivePage,
  storeSettings,
} from "./lib/live-road.mjs";

const STOPPED_WORDS =
  "Listening stopped: the sound server is not answering — check your sound settings, then press Start again.";
const Q1 = "What drew you to this role?";
const A1 = ["The team ships ", "every day."];

describe("a live session started while the sound server is hung", () => {
  let hung = false;
  const script = { transcripts: [], answer: A1, solution: [], delayMs: 10 };

  const road = liveRoadApp("hung", { reply: liveRoadReplies(script) });
  before(road.start);

  after(async () => {
    if (hung) process.kill(road.pulse.pid, "SIGCONT");
    await road.stop();
  });

  const s = () => road.app.session;
  const { run, until, say, answeredInBoth } = road.driver(20000);

  test("neither window says Listening while no capture runs, and Start again recovers once the server answers", async () => {
    await switchToWindow(s(), "main");
    await storeSettings(s(), "sk-e2e-hung", CHUNKED_SESSION);
    await readyLivePage(s());
    await run(WATCH_LISTENING);

    process.kill(road.pulse.pid, "SIGSTOP");
    hung = true;
    await run("button('Start listening').click()");
    await until("return document.querySelector('[data-testid=live-status-bar]') !== null");
    const opening = await run("return document.querySelector('[data-testid=live-status-bar]').textContent");
    assert.match(opening, /Starting to listen…/, "the capture being opened is no listening");

    // The overlay opens with the session: it too waits for the capture, then says why it stopped.
    await switchToWindow(s(), "assistant");
    await run(WATCH_LISTENING);
    await until(`return ${OVERLAY_STATUS} === 'Not listening' && ${OVERLAY_ERROR} === ${JSON.stringify(STOPPED_WORDS + "Start again")}`);
    assert.doesNotMatch(await run("return bodyText()"), RAW);

    await switchToWindow(s(), "main");
    await until(`return blockWith('Listening stopped', ${JSON.stringify(STOPPED_WORDS)}, 'Start again', 'Stop') !== null`);
    const shown = await run("return bodyText()");
    assert.doesNotMatch(shown, RAW);
    assert.equal(shown.split(STOPPED_WORDS).length - 1, 1, "the words once in the main window");
    // The server answers again; the run has ended for good and records nothing (the pipe
    // source is read only while something records, so nothing can be spoken into it now).
    process.kill(road.pulse.pid, "SIGCONT");
    hung = false;
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(road.pulse.recordings(), [], "no capture stream while the session says it is not listening");
    assert.ok(await run(`return bodyText().includes(${JSON.stringify(STOPPED_WORDS)})`), "the words stay until Start again");
    assert.deepEqual(await run(STOP_WATCH), [], "the main window never read as listening");
    await switchToWindow(s(), "assistant");
    assert.deepEqual(await run(STOP_WATCH), [], "the overlay never read as listening");
    assert.equal(await run(`return ${OVERLAY_STATUS}`), "Not listening");

    // Start again from the overlay, where the candidate looks: the capture runs on the same
    // session, and the next question is answered in both windows.
    await run("button('Start again').click()");
    await until(`return ${OVERLAY_STATUS} === 'Listening' && ${OVERLAY_ERROR} === null`);
    await switchToWindow(s(), "main");
    await until("return bodyText().includes('Listening · AI assistance active') && document.querySelector('[data-slot=capture-indicator]') !== null");
    assert.equal(road.pulse.recordings().length, 1, "one capture stream records again");
    assert.ok(!(await run(`return bodyText().includes(${JSON.stringify(STOPPED_WORDS)})`)), "the words went with the stop");
    script.transcripts.push(Q1);
    await say(Q1);
    await answeredInBoth(Q1, A1.join(""));

    await run("button('Stop').click()");
    await until("return bodyText().includes('Consent & setup')");
    assert.doesNotMatch(await run("return bodyText()"), RAW);
  });
});
