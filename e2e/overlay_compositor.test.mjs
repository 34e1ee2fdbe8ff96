// Whole-application test of the overlay window on the X screen itself, where a WebDriver
// screenshot (the page's own rendering) cannot look: without a compositing manager (Xvfb has
// none) the window is opaque and a changed list leaves no trace of the earlier one; once a
// compositor runs, the window takes a visual with an alpha channel, and an opaque one again when
// it ends. While it runs, the window's own pixels (what the screen blends over the desktop) are
// read too: a changed list must leave no trace in them either, and the page's transparent
// corners must stay transparent.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { invokeInPage, launchApp, switchToWindow, until } from "./lib/app.mjs";
import { programFailure } from "./lib/programs.mjs";
import { decodePng, windowImage, xWindow } from "./lib/x-screen.mjs";

const TITLE = "Assistant";
const LONG = "Queues decouple producers from consumers and absorb bursts of load. ".repeat(4);
const CARDS = [1, 2, 3].map((n) => ({
  id: `c${n}`,
  question: `Question ${n}?`,
  text: LONG,
  grounding: "grounded",
  warning: null,
  streaming: false,
  deepStreaming: false,
}));

// The pixels of `shot` in `rect` (screen pixels) that differ from its first one.
function differing(shot, rect) {
  const first = shot.pixel(rect.left, rect.top);
  let n = 0;
  for (let y = rect.top; y < rect.bottom; y++) for (let x = rect.left; x < rect.right; x++) if (shot.pixel(x, y) !== first) n++;
  return n;
}

function sameIn(a, b, rect) {
  for (let y = rect.top; y < rect.bottom; y++) for (let x = rect.left; x < rect.right; x++) if (a.pixel(x, y) !== b.pixel(x, y)) return false;
  return true;
}

describe("the overlay window on the X screen", () => {
  let app;
  before(async () => {
    app = await launchApp({ args: ["--automation"] });
    await switchToWindow(app.session, "main");
    await invoke("plugin:window|show", { label: "assistant" });
    await switchToWindow(app.session, "assistant");
    await app.session.waitFor("return document.getElementById('floating-root').innerText.includes('Ready')");
  });
  after(async () => app?.stop());

  const invoke = async (command, args = {}) => {
    const reply = await invokeInPage(app.session, command, args);
    assert.equal(reply.ok, true, JSON.stringify(reply));
    return reply.value;
  };
  // The main window publishes `payload`; resolves once the overlay's page shows `shown`.
  const publish = async (payload, shown) => {
    await switchToWindow(app.session, "main");
    await invoke("plugin:event|emit", { event: "copilot:update", payload });
    await switchToWindow(app.session, "assistant");
    await app.session.waitFor(`return document.getElementById('floating-root').innerText.includes(${JSON.stringify(shown)})`);
  };
  // The whole X screen, as the app's own capture reads it from the server. Each shot carries `at`,
  // which moves a rectangle of screen pixels to where it is in the shot.
  const capture = async () => {
    await switchToWindow(app.session, "main");
    return Object.assign(decodePng(await invoke("scan_screen", { monitor: null })), { at: (r) => r });
  };
  // The overlay window's own pixels.
  const ownPixels = async () => {
    const w = await until(() => xWindow(app.env, TITLE), "the overlay's window to be shown");
    const at = (r) => ({ left: r.left - w.x, top: r.top - w.y, right: r.right - w.x, bottom: r.bottom - w.y });
    return Object.assign(windowImage(app.env, w.id), { at });
  };
  // Rectangles of the overlay's page (CSS pixels, from the script's result) on the screen.
  const onScreen = async (script) => {
    await switchToWindow(app.session, "assistant");
    const r = await app.session.execute(`const r = (() => { ${script} })(), s = window.devicePixelRatio;
      return { left: r.left * s, top: r.top * s, right: r.right * s, bottom: r.bottom * s };`);
    const w = await until(() => xWindow(app.env, TITLE), "the overlay's window to be shown");
    return { left: Math.round(w.x + r.left), top: Math.round(w.y + r.top), right: Math.round(w.x + r.right), bottom: Math.round(w.y + r.bottom) };
  };
  const LIST = `const list = [...document.querySelectorAll('#floating-root *')].find((e) => getComputedStyle(e).overflowY === 'auto');
    const b = list.getBoundingClientRect();`;
  // The idle texts.
  const IDLE = `const idle = [...document.querySelectorAll('#floating-root *')]
    .filter((e) => e.textContent.includes('Listening for the question') && e.textContent.includes('older answers stay')).pop();
    const t = idle.getBoundingClientRect();`;
  // A capture (or what `shoot` takes) once the card list has been drawn and stays as it is (the
  // header's dot and the footer's clock change on their own).
  const settled = async (what, shoot = capture) => {
    const onScreenList = await onScreen(`${LIST} return { left: b.left, top: b.top, right: b.right, bottom: b.bottom };`);
    let last = null;
    return until(
      async () => {
        const shot = await shoot();
        const list = shot.at(onScreenList);
        const done = last !== null && sameIn(shot, last, list) && (await what(shot));
        last = shot;
        return done && shot;
      },
      "the overlay's list to be drawn and to stay as it is",
      20000,
      100,
    );
  };

  // Fills the list with cards, then empties it: no pixel of what the cards covered may remain
  // below the idle texts.
  const changeLeavesNoTrace = async () => {
    await publish({ active: true, cards: CARDS, pushMode: false }, "Question 3?");
    const cards = await settled(async () => true);
    await publish({ active: true, cards: [], pushMode: false }, "Listening for the question…");
    // The idle texts, and the part of the list below them that the cards covered before.
    const texts = await onScreen(`${IDLE} return { left: t.left, top: t.top, right: t.right, bottom: t.bottom };`);
    const emptied = await onScreen(`${LIST} ${IDLE} return { left: b.left + 12, top: t.bottom + 8, right: b.right - 12, bottom: b.bottom - 8 };`);
    assert.ok(emptied.bottom - emptied.top > 100, `a large part of the list is empty now: ${JSON.stringify(emptied)}`);
    assert.ok(differing(cards, emptied) > 1000, "the cards were drawn where the list is empty now");
    const idle = await settled(async (shot) => differing(shot, texts) > 100);
    const left = differing(idle, emptied);
    assert.equal(left, 0, `${left} pixels of the emptied list in ${JSON.stringify(emptied)} still show something`);
  };
  const depth = () => xWindow(app.env, TITLE)?.depth;

  test("without a compositor it is opaque, and a changed list leaves no trace of the earlier one", async () => {
    await changeLeavesNoTrace();
    assert.equal(depth(), 24, "the window's visual has no alpha channel");
  });

  test("it follows a compositor starting and ending", async () => {
    const args = ["xcompmgr"];
    const compositor = spawn(args[0], [], { env: app.env, stdio: "ignore" });
    let failed = null;
    compositor.once("error", (error) => (failed = programFailure(args, { error })));
    const ended = new Promise((r) => compositor.once("close", r));
    try {
      await until(() => {
        if (failed) throw new Error(failed);
        return depth() === 32;
      }, "the overlay's window to take a visual with an alpha channel");
      // The window made again still shows what its page draws.
      await publish({ active: true, cards: CARDS, pushMode: false }, "Question 3?");
      const list = await onScreen(`${LIST} return { left: b.left + 12, top: b.top + 8, right: b.right - 12, bottom: b.bottom - 8 };`);
      await settled(async (shot) => differing(shot, list) > 1000);
      // The window itself holds the cards, its corner clear; emptied, none of them remains in
      // it, not even faintly where the panel lets the desktop through.
      await settled(async (shot) => differing(shot, shot.at(list)) > 1000 && shot.alpha(0, 0) === 0, ownPixels);
      await publish({ active: true, cards: [], pushMode: false }, "Listening for the question…");
      const texts = await onScreen(`${IDLE} return { left: t.left, top: t.top, right: t.right, bottom: t.bottom };`);
      const emptied = await onScreen(`${LIST} ${IDLE} return { left: b.left + 12, top: t.bottom + 8, right: b.right - 12, bottom: b.bottom - 8 };`);
      const idle = await settled(async (shot) => differing(shot, shot.at(texts)) > 100, ownPixels);
      const left = differing(idle, idle.at(emptied));
      assert.equal(left, 0, `${left} pixels of the emptied list in the window's own ${JSON.stringify(idle.at(emptied))} still show something`);
      assert.equal(idle.alpha(0, 0), 0, "the window's corner stays transparent");
    } finally {
      compositor.kill("SIGTERM");
      await ended;
    }
    await until(() => depth() === 24, "the overlay's window to take a visual without an alpha channel again");
    await changeLeavesNoTrace();
  });
});
