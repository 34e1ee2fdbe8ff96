// Whole-application test of a provider call from the real page: with a key stored, a streamed
// chat answer travels from the stand-in API to the page, and its entry shows on the Logs page.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { invokeInPage, launchApp } from "./lib/app.mjs";
import { startAiStandIn } from "./lib/ai-stand-in.mjs";
import { startKeyring } from "./lib/keyring.mjs";

describe("direct provider from the main page", () => {
  let app;
  let standIn;
  let keyring;

  before(async () => {
    standIn = await startAiStandIn({
      deltas: ["Lead with ", "the outcome, ", "then the how."],
      usage: { prompt_tokens: 12, completion_tokens: 9, total_tokens: 21 },
    });
    const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
    keyring = await startKeyring(root);
    app = await launchApp({ root, args: ["--automation"], extraEnv: keyring.env });
  });

  after(async () => {
    await app?.stop();
    await keyring?.stop();
    await standIn?.close();
  });

  test("a streamed chat answer arrives in order and is logged", async () => {
    const s = app.session;
    assert.deepEqual(await invokeInPage(s, "secret_set", { key: "ai.apiKey", plaintext: "sk-e2e-key" }), {
      ok: true,
      value: null,
    });
    const outcome = await s.executeAsync(
      `const done = arguments[0];
       const t = window.__BML_TEST__;
       t.useSettingsStore.getState().refresh()
         .then(() => t.streamChat("How do I open a STAR story?"))
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.message) }));`,
    );
    assert.deepEqual(outcome, {
      ok: true,
      value: { text: "Lead with the outcome, then the how.", pieces: ["Lead with ", "the outcome, ", "then the how."] },
    });

    // The app's windows skip CORS for the direct APIs: no preflight went ahead of the call.
    assert.deepEqual(standIn.requests.map((r) => r.method), ["POST"]);
    const posts = standIn.requests;
    assert.equal(posts[0].headers.authorization, "Bearer sk-e2e-key");
    assert.equal(posts[0].headers.origin, "app://localhost");
    assert.equal(posts[0].body.stream, true);
    assert.deepEqual(posts[0].body.messages, [{ role: "user", content: "How do I open a STAR story?" }]);

    await s.execute("location.hash = '#/logs'");
    await s.waitFor(
      `const entry = document.querySelector('[data-slot=log-entry]');
       return entry !== null && entry.textContent.includes('OpenAI stream');`,
    );
    const shown = await s.execute("return document.querySelector('[data-slot=log-entry]').textContent");
    assert.match(shown, /OpenAI stream/);
    assert.doesNotMatch(shown, /sk-e2e-key/);
    const calls = await s.execute("return window.__BML_TEST__.useCostMeterStore.getState().totals.calls");
    assert.equal(calls, 1);
  });
});
