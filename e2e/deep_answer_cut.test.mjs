// Whole-app test of a deep answer cut off during a live session, with the real live page and
// the direct OpenAI provider against the AI stand-in: the main answer closes, the deep answer's
// stream ends without its closing lines half-way, and both windows keep its part and say that
// it failed, instead of showing it as a finished deeper answer.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { isolatedEnv, launchApp, switchToWindow } from "./lib/app.mjs";
import { liveRoadReplies, roadCall, startAiStandIn } from "./lib/ai-stand-in.mjs";
import { startKeyring } from "./lib/keyring.mjs";
import { readyLivePage, roadDriver, storeSettings } from "./lib/live-road.mjs";
import { startPulse } from "./lib/pulse.mjs";

const DEEP_MODEL = "gpt-4.1";
const Q = "Tell me about an outage you led?";
const A = ["I led the checkout outage ", "response."];
const DEEP = ["I led the response to a database failover ", "that took checkout down for twenty minutes; I"];
const FAILED = "Answer failed: The AI server is busy — please try again in a moment.";

describe("a deep answer cut off during a live session", () => {
  let root;
  let pulse;
  let keyring;
  let ai;
  let app;
  const script = { transcripts: [], answer: A, solution: [], delayMs: 10, down: 0 };
  const road = liveRoadReplies(script);
  // The deep answer is the one asked of the deep model; its stream breaks off after its part.
  const reply = (r) =>
    roadCall(r) === "answer" && r.body.model === DEEP_MODEL ? { sse: DEEP, delayMs: 10, cut: true } : road(r);

  before(async () => {
    root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-deep-cut-"));
    const appRoot = path.join(root, "app");
    const env = isolatedEnv(appRoot);
    pulse = await startPulse(env, root);
    keyring = await startKeyring(root);
    ai = await startAiStandIn({ reply });
    app = await launchApp({
      root: appRoot,
      args: ["--automation"],
      extraEnv: { PULSE_RUNTIME_PATH: pulse.env.PULSE_RUNTIME_PATH, ...keyring.env },
    });
  });

  after(async () => {
    await app?.stop();
    await ai?.close();
    await keyring?.stop();
    await pulse?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  const s = () => app.session;
  const { run, until, say } = roadDriver({
    session: s,
    ai: () => ai,
    pulse: () => pulse,
    dir: () => root,
    timeoutMs: 20000,
  });
  const part = JSON.stringify(DEEP.join(""));

  test("both windows keep the deep answer's part and mark it as failed", async () => {
    await switchToWindow(s(), "main");
    await storeSettings(s(), "sk-e2e-deep", [
      ["ai.provider", "openai"],
      ["ai.stt.realtime", "false"],
      ["ai.live.watchScreen", "false"],
      ["ai.live.pushToAnswer", "false"],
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
    const deepCalls = ai.requests.filter((r) => roadCall(r) === "answer" && r.body.model === DEEP_MODEL);
    assert.equal(deepCalls.length, 1, "one deep answer was asked, and not asked again");

    await switchToWindow(s(), "assistant");
    const OVERLAY_DEEP = "(document.querySelector('[data-testid=overlay-deep]')?.textContent ?? '')";
    await until(`return ${OVERLAY_DEEP}.includes(${part}) && ${OVERLAY_DEEP}.includes(${JSON.stringify(FAILED)})`);

    await switchToWindow(s(), "main");
    await run("button('Stop').click()");
    await until("return bodyText().includes('Consent & setup')");
  });
});
