// Whole-app test of a sound server lost in mid-session (the real PulseAudio of the run killed
// while a chunked session listens, then started again): once the short grace is over, neither
// the main window nor the overlay (nor the capture indicator) reads as listening while it is
// gone, and both say in words that the device was lost, that it is reconnecting and that
// questions are not heard meanwhile. When the server is back the capture comes back by itself
// and a question spoken then is heard and answered in both windows.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { switchToWindow } from "./lib/app.mjs";
import { liveRoadReplies } from "./lib/ai-stand-in.mjs";
import {
  CHUNKED_SESSION,
  OVERLAY_STATUS,
  RAW_CAPTURE_ERROR,
  STOP_WATCH,
  WATCH_LISTENING,
  liveRoadApp,
  readyLivePage,
  storeSettings,
} from "./lib/live-road.mjs";

const LOST_WORDS = "Not listening: the sound device was lost — reconnecting… Questions asked meanwhile are not heard.";
const Q1 = "How do you handle a missed deadline?";
const A1 = ["I say so early ", "and plan again."];
// How long the server stays gone once both windows say so: many of the capture's reopens
// fail meanwhile, each of which could bring "Listening" back by mistake.
const GONE_MS = 4000;

describe("a sound server killed in mid-session", () => {
  const script = { transcripts: [], answer: A1, solution: [], delayMs: 10 };
  const road = liveRoadApp("lost", { reply: liveRoadReplies(script) });
  before(road.start);
  after(road.stop);

  const s = () => road.app.session;
  const { run, until, say, answeredInBoth } = road.driver(20000);
  const LISTENING_MAIN =
    "bodyText().includes('Listening · AI assistance active') && document.querySelector('[data-slot=capture-indicator]') !== null";
  const shows = (words) => `bodyText().includes(${JSON.stringify(words)})`;

  test("neither window says Listening while the device is gone, both say why, and the capture comes back by itself", async () => {
    await switchToWindow(s(), "main");
    await storeSettings(s(), "sk-e2e-lost", CHUNKED_SESSION);
    await readyLivePage(s());
    await run("button('Start listening').click()");
    await until(`return ${LISTENING_MAIN}`);
    await switchToWindow(s(), "assistant");
    await until(`return ${OVERLAY_STATUS} === 'Listening'`);
    assert.equal(road.pulse.recordings().length, 1, "one capture stream records");

    await road.pulse.kill();
    // Past the grace each window says so; from then on nothing there may read as listening.
    await until(`return ${shows(LOST_WORDS)} && ${OVERLAY_STATUS} !== 'Listening'`);
    await run(WATCH_LISTENING);
    await switchToWindow(s(), "main");
    await until(`return ${shows(LOST_WORDS)}`);
    await run(WATCH_LISTENING);
    await new Promise((r) => setTimeout(r, GONE_MS));
    const shown = await run("return bodyText()");
    assert.equal(shown.split(LOST_WORDS).length - 1, 1, "the words once in the main window");
    assert.doesNotMatch(shown, RAW_CAPTURE_ERROR);
    assert.ok(await run("return button('Stop') !== null"), "the session is still up");
    assert.deepEqual(await run(STOP_WATCH), [], "the main window never read as listening while the device was gone");
    await switchToWindow(s(), "assistant");
    assert.ok(await run(`return ${shows(LOST_WORDS)}`), "the words stay in the overlay");
    assert.doesNotMatch(await run("return bodyText()"), RAW_CAPTURE_ERROR);
    assert.deepEqual(await run(STOP_WATCH), [], "the overlay never read as listening while the device was gone");

    // The server is back: the run's reopening finds it, with no Start again.
    await road.pulse.restart();
    await until(`return ${OVERLAY_STATUS} === 'Listening' && !${shows(LOST_WORDS)}`, 60000);
    await switchToWindow(s(), "main");
    await until(`return ${LISTENING_MAIN} && !${shows(LOST_WORDS)}`);
    assert.equal(road.pulse.recordings().length, 1, "one capture stream records again");
    script.transcripts.push(Q1);
    await say(Q1);
    await answeredInBoth(Q1, A1.join(""));

    await run("button('Stop').click()");
    await until("return bodyText().includes('Consent & setup')");
    assert.doesNotMatch(await run("return bodyText()"), RAW_CAPTURE_ERROR);
  });
});
