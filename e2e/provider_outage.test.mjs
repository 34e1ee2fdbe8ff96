// Whole-app test of a provider outage during a live session: the AI stand-in answers 502 to
// every call, so a spoken question is lost and the overlay (which the candidate watches) says
// why beside the cards it keeps; once the stand-in answers again, the next question is
// answered and neither window shows the failure any more.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { switchToWindow } from "./lib/app.mjs";
import { liveRoadReplies, roadCall } from "./lib/ai-stand-in.mjs";
import { CHUNKED_SESSION, OVERLAY_ERROR, liveRoadApp, readyLivePage, storeSettings } from "./lib/live-road.mjs";

const BUSY = "The AI server is busy — please try again in a moment.";
const Q1 = "What drew you to this role?";
const A1 = ["The team ships ", "every day."];
const Q2 = "Tell me about a project you are proud of?";
const Q3 = "How do you handle a missed deadline?";
const A3 = ["Say it early, ", "then cut scope."];

describe("a provider outage during a live session", () => {
  const script = { transcripts: [], answer: A1, solution: [], delayMs: 10, down: 0 };

  const road = liveRoadApp("outage", { reply: liveRoadReplies(script) });
  before(road.start);
  after(road.stop);

  const s = () => road.app.session;
  const { run, until, say } = road.driver(20000);

  test("the overlay shows the failure while it lasts, and neither window once answers flow again", async () => {
    await switchToWindow(s(), "main");
    await storeSettings(s(), "sk-e2e-outage", CHUNKED_SESSION);
    await readyLivePage(s());
    await run("button('Start listening').click()");
    await until("return bodyText().includes('Listening · AI assistance active')");

    script.transcripts.push(Q1);
    await say(Q1);
    await until(`return blockWith(${JSON.stringify("Q: " + Q1)}, ${JSON.stringify(A1.join(""))}) !== null`);

    // The provider goes down: the next question's transcription fails twice and it is lost.
    script.down = 502;
    const from = road.ai.requests.length;
    await say(Q2);
    await until(`return blockWith('Ask manually', ${JSON.stringify(BUSY)}) !== null`);
    await switchToWindow(s(), "assistant");
    await until(`return ${OVERLAY_ERROR} === ${JSON.stringify(BUSY)}`);
    assert.ok(
      await run(`return blockWith('Question', ${JSON.stringify(Q1)}, ${JSON.stringify(A1.join(""))}) !== null`),
      "the answered card stays beside the failure",
    );
    const during = road.ai.requests.slice(from).map(roadCall).filter((c) => c !== null);
    assert.deepEqual(during, ["transcribe", "transcribe"], "the lost chunk was tried and retried once, and nothing was answered");

    // Back up: the next question is heard and answered, and the failure is over in both windows.
    script.down = 0;
    script.answer = A3;
    script.transcripts.push(Q3);
    await switchToWindow(s(), "main");
    await say(Q3);
    await until(`return blockWith(${JSON.stringify("Q: " + Q3)}, ${JSON.stringify(A3.join(""))}) !== null`);
    await until(`return !bodyText().includes(${JSON.stringify(BUSY)})`);
    await switchToWindow(s(), "assistant");
    await until(`return blockWith('Question', ${JSON.stringify(Q3)}, ${JSON.stringify(A3.join(""))}) !== null`);
    await until(`return ${OVERLAY_ERROR} === null && !bodyText().includes(${JSON.stringify(BUSY)})`);

    await switchToWindow(s(), "main");
    await run("button('Stop').click()");
    await until("return bodyText().includes('Consent & setup')");
    assert.ok(!(await run(`return bodyText().includes(${JSON.stringify(BUSY)})`)), "no failure above the next Start");
  });
});
