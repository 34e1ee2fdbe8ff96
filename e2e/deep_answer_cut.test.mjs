// Whole-app test of a deep answer cut off during a live session, with the real live page and
// the direct OpenAI provider against the AI stand-in: the main answer closes, the deep answer's
// stream ends without its closing lines half-way, and both windows keep its part and say that
// it failed, instead of showing it as a finished deeper answer.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { switchToWindow } from "./lib/app.mjs";
import { liveRoadReplies, roadCall } from "./lib/ai-stand-in.mjs";
import { CHUNKED_SESSION, liveRoadApp, readyLivePage, storeSettings } from "./lib/live-road.mjs";

const DEEP_MODEL = "gpt-4.1";
const Q = "Tell me about an outage you led?";
const A = ["I led the checkout outage ", "response."];
const DEEP = ["I led the response to a database failover ", "that took checkout down for twenty minutes; I"];
const FAILED = "Answer failed: The AI server is busy — please try again in a moment.";

describe("a deep answer cut off during a live session", () => {
  const script = { transcripts: [], answer: A, solution: [], delayMs: 10, down: 0 };
  const answers = liveRoadReplies(script);
  // The deep answer is the one asked of the deep model; its stream breaks off after its part.
  const reply = (r) =>
    roadCall(r) === "answer" && r.body.model === DEEP_MODEL ? { sse: DEEP, delayMs: 10, cut: true } : answers(r);

  const road = liveRoadApp("deep-cut", { reply });
  before(road.start);
  after(road.stop);

  const s = () => road.app.session;
  const { run, until, say } = road.driver(20000);
  const part = JSON.stringify(DEEP.join(""));

  test("both windows keep the deep answer's part and mark it as failed", async () => {
    await switchToWindow(s(), "main");
    await storeSettings(s(), "sk-e2e-deep", [
      ...CHUNKED_SESSION,
      ["ai.dual.enabled", "true"],
      ["ai.dual.deepModel", DEEP_MODEL],
    ]);
    await readyLivePage(s());
    await run("button('Start listening').click()");
    await until("return bodyText().includes('Listening · AI assistance active')");

    script.transcripts.push(Q);
    await say(Q);
    await until(`return blockWith(${JSON.stringify("Q: " + Q)}, ${JSON.stringify(A.join(""))}) !== null`);
    // The page's deep block: its part, then the mark.
    const DEEP_BLOCK = "(document.querySelector('[data-testid=deep-answer]')?.textContent ?? '')";
    await until(`return ${DEEP_BLOCK}.includes(${JSON.stringify(FAILED)})`);
    const shown = await run(`return ${DEEP_BLOCK}`);
    assert.ok(shown.startsWith("More detail (deep model)"), shown);
    assert.ok(shown.includes(DEEP.join("")), `the part stays: ${shown}`);
    const deepCalls = road.ai.requests.filter((r) => roadCall(r) === "answer" && r.body.model === DEEP_MODEL);
    assert.equal(deepCalls.length, 1, "one deep answer was asked, and not asked again");

    await switchToWindow(s(), "assistant");
    const OVERLAY_DEEP = "(document.querySelector('[data-testid=overlay-deep]')?.textContent ?? '')";
    await until(`return ${OVERLAY_DEEP}.includes(${part}) && ${OVERLAY_DEEP}.includes(${JSON.stringify(FAILED)})`);

    await switchToWindow(s(), "main");
    await run("button('Stop').click()");
    await until("return bodyText().includes('Consent & setup')");
  });
});
