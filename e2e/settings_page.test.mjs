// Whole-application test of the Settings page: a key saved into a private keyring, the model
// list read from the stand-in API with it, and the wipe returning every setting to its default.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { invokeInPage, launchApp } from "./lib/app.mjs";
import { startAiStandIn } from "./lib/ai-stand-in.mjs";
import { startKeyring } from "./lib/keyring.mjs";

const HELPERS = `
  const byText = (sel, text) => [...document.querySelectorAll(sel)].find((e) => e.textContent.trim() === text) ?? null;
  const setValue = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const chatOptions = () => [...(document.getElementById("model-answer-chat-model")?.options ?? [])].map((o) => o.textContent);
`;

describe("Settings page", () => {
  let app;
  let standIn;
  let keyring;
  let s;
  const run = (body, args = []) => s.execute(HELPERS + body, args);

  before(async () => {
    standIn = await startAiStandIn({ deltas: [], usage: {}, models: ["o3", "gpt-4o", "text-embedding-3-small", "whisper-1"] });
    const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
    keyring = await startKeyring(root);
    app = await launchApp({ root, args: ["--automation"], extraEnv: keyring.env });
    s = app.session;
  });

  after(async () => {
    await app?.stop();
    await keyring?.stop();
    await standIn?.close();
  });

  test("saves a key, lists the models with it, and the wipe restores every default", async () => {
    await s.execute("location.hash = '#/settings'");
    await s.waitFor(HELPERS + "return byText('button', 'Delete all data') !== null;");
    await run("setValue(document.getElementById('api-key'), 'sk-e2e-settings');");
    await s.waitFor(HELPERS + "const b = byText('[data-slot=ai-provider-card] button', 'Save'); if (!b || b.disabled) return false; b.click(); return true;");
    await s.waitFor(HELPERS + "return chatOptions().join('|') === 'gpt-4o|o3|Custom…';", { timeoutMs: 20000 });
    assert.deepEqual(await invokeInPage(s, "secret_has", { key: "ai.apiKey" }), { ok: true, value: true });
    const list = standIn.requests.find((r) => r.method === "GET" && r.path === "/openai/v1/models");
    assert.equal(list.headers.authorization, "Bearer sk-e2e-settings");

    // Change a few settings through the page, then wipe.
    await run("document.querySelector('[role=switch][aria-label=\"Noise suppression (DSP)\"]').click();");
    await s.waitFor("return window.__BML_TEST__.useSettingsStore.getState().features.dsp === true;");
    await run("const sel = document.getElementById('model-answer-chat-model'); sel.value = 'o3'; sel.dispatchEvent(new Event('change', { bubbles: true }));");
    await s.waitFor("return window.__BML_TEST__.useSettingsStore.getState().modelChat === 'o3';");

    await run("byText('button', 'Delete all data').click();");
    await s.waitFor("return document.querySelector('input[placeholder=DELETE]') !== null;");
    await run("setValue(document.querySelector('input[placeholder=DELETE]'), 'delete');");
    assert.equal(await run("return byText('button', 'Permanently delete').disabled;"), true);
    await run("setValue(document.querySelector('input[placeholder=DELETE]'), 'DELETE');");
    await s.waitFor(HELPERS + "const b = byText('button', 'Permanently delete'); if (!b || b.disabled) return false; b.click(); return true;");
    await s.waitFor("return document.querySelector('[role=dialog]') === null;", { timeoutMs: 20000 });

    const all = await invokeInPage(s, "settings_all", {});
    assert.deepEqual(all, { ok: true, value: {} });
    assert.deepEqual(await invokeInPage(s, "secret_has", { key: "ai.apiKey" }), { ok: true, value: false });
    const state = await s.execute(
      "const st = window.__BML_TEST__.useSettingsStore.getState(); return { modelChat: st.modelChat, dsp: st.features.dsp, hasApiKey: st.hasApiKey };",
    );
    assert.deepEqual(state, { modelChat: "gpt-4o", dsp: false, hasApiKey: false });
  });
});
