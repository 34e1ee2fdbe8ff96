// Whole-application test of the overlay page in the real "assistant" window: it renders its
// idle state, mirrors what the main window broadcasts, follows the settings the main window
// writes, and on Linux (where the window may not move itself) takes Control+Arrow without
// moving or complaining.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { invokeInPage, launchApp, switchToWindow } from "./lib/app.mjs";

describe("the overlay window", () => {
  let app;
  before(async () => {
    app = await launchApp({ args: ["--automation"] });
  });
  after(async () => app?.stop());

  const invoke = async (command, args = {}) => {
    const reply = await invokeInPage(app.session, command, args);
    assert.equal(reply.ok, true, JSON.stringify(reply));
    return reply.value;
  };
  const text = () => app.session.execute("return document.getElementById('floating-root').innerText");

  test("shows its idle state and mirrors the main window's cards", async () => {
    await switchToWindow(app.session, "main");
    await invoke("plugin:window|show", { label: "assistant" });
    await switchToWindow(app.session, "assistant");
    await app.session.waitFor("return document.documentElement.dataset.ready === '1'");
    await app.session.waitFor("return document.getElementById('floating-root').innerText.includes('Ready')");
    assert.match(await text(), /Copilot/);
    assert.match(await text(), /Waiting for the first question\./);
    await app.session.waitFor(
      "return document.querySelector('[aria-label=\"See-through\"]').title === 'See-through: Solid — click to cycle.'",
    );

    await switchToWindow(app.session, "main");
    const update = {
      active: true,
      cards: [{ id: "c1", question: "Why queues?", text: "They **decouple** producers.", grounding: "grounded", warning: null, streaming: false, deepStreaming: false }],
      pushMode: false,
    };
    await invoke("plugin:event|emit", { event: "copilot:update", payload: update });
    await switchToWindow(app.session, "assistant");
    await app.session.waitFor("return document.getElementById('floating-root').innerText.includes('decouple')");
    assert.match(await text(), /Listening/);
    assert.match(await text(), /Why queues\?/);
  });

  test("takes a setting written in the main window, once it is stored", async () => {
    await switchToWindow(app.session, "main");
    await invoke("plugin:window|show", { label: "assistant" });
    await invoke("settings_set", { key: "ui.overlayOpacity", value: "0.5" });
    await switchToWindow(app.session, "assistant");
    await app.session.waitFor(
      "return document.querySelector('[aria-label=\"See-through\"]').title.startsWith('See-through: Ghost')",
    );
    // And back the other way: the overlay's own choice is stored and reaches the main window's store.
    await app.session.execute("document.querySelector('[aria-label=\"See-through\"]').click()");
    await switchToWindow(app.session, "main");
    await app.session.waitFor("return window.__BML_TEST__.useSettingsStore.getState().overlayOpacity === '0.95'");
    assert.equal(await invoke("settings_get", { key: "ui.overlayOpacity" }), "0.95");
  });

  test("Control+Arrow leaves the window where it is, without an error", async () => {
    await switchToWindow(app.session, "assistant");
    const before = await invoke("plugin:window|outer_position", { label: "assistant" });
    const prevented = await app.session.execute(`
      const e = new KeyboardEvent('keydown', { key: 'ArrowRight', ctrlKey: true, shiftKey: true, cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;`);
    assert.equal(prevented, true);
    // The refused move has had time to come back.
    await app.session.executeAsync("setTimeout(arguments[0], 300)");
    assert.deepEqual(await invoke("plugin:window|outer_position", { label: "assistant" }), before);
    assert.doesNotMatch(await text(), /not allowed|refused|error/i);
  });
});
