// Pieces of the whole live road around the app: helpers for driving its pages and the names of
// the app's threads.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { roadCall, startAiStandIn } from "./ai-stand-in.mjs";
import { invokeInPage, isolatedEnv, launchApp, switchToWindow } from "./app.mjs";
import { startKeyring } from "./keyring.mjs";
import { silence, speech, startPulse } from "./pulse.mjs";

// The live page's one consent statement.
export const CONSENT =
  "Everyone present consents to live transcription + AI assistance, the visible indicator stays on, and I won't use this to deceive an interviewer.";

// Page-side helpers, put in front of every script run in a window: elements found by the
// texts a user sees, and controls changed the way React notices.
export const DOM = `
const text = (el) => (el.textContent || '').replace(/\\s+/g, ' ').trim();
const button = (label) => [...document.querySelectorAll('button')].find((b) => text(b) === label) ?? null;
// The control of kind 'sel' in the smallest block that also holds 'label'.
const controlBy = (sel, label) => {
  for (const c of document.querySelectorAll(sel)) {
    let el = c;
    for (let i = 0; i < 5 && el; i++, el = el.parentElement) {
      if (text(el).includes(label) && el.querySelectorAll(sel).length === 1) return c;
    }
  }
  return null;
};
const chooseOption = (value) => {
  const select = [...document.querySelectorAll('select')].find((s) => [...s.options].some((o) => o.value === value));
  if (!select) return false;
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, value);
  select.dispatchEvent(new Event('change', { bubbles: true }));
  return true;
};
// The text of the smallest element holding every one of 'parts'.
const blockWith = (...parts) => {
  let best = null;
  for (const el of document.querySelectorAll('body *')) {
    const t = text(el);
    if (parts.every((p) => t.includes(p)) && (best === null || t.length < best.length)) best = t;
  }
  return best;
};
const bodyText = () => text(document.body);
`;

// Page-side: from now on, note every time the window reads as listening. The main window's
// status bar, its caption and the capture indicator; the overlay's status and its list.
export const WATCH_LISTENING = `
window.__listening = [];
const look = () => {
  const t = document.body.textContent || '';
  const status = document.querySelector('[data-testid=overlay-status]')?.textContent ?? '';
  const seen = [];
  if (t.includes('Listening · AI assistance active')) seen.push('status bar');
  if (t.includes('Listening for the interviewer')) seen.push('caption');
  if (document.querySelector('[data-slot=capture-indicator]')) seen.push('capture indicator');
  if (status === 'Listening') seen.push('overlay status');
  if (t.includes('Listening for the question')) seen.push('overlay list');
  for (const s of seen) if (!window.__listening.includes(s)) window.__listening.push(s);
};
look();
window.__listeningWatch?.disconnect();
window.__listeningWatch = new MutationObserver(look);
window.__listeningWatch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
`;
// Page-side: ends the watch and returns what it noted.
export const STOP_WATCH = "window.__listeningWatch?.disconnect(); return window.__listening";

// Page-side expressions: the overlay's status line and its failure line (null when not shown).
export const OVERLAY_STATUS = "(document.querySelector('[data-testid=overlay-status]')?.textContent ?? null)";
export const OVERLAY_ERROR = "(document.querySelector('[data-testid=overlay-error]')?.textContent ?? null)";
// What no window may show of a capture's failure: the native error's own wording.
export const RAW_CAPTURE_ERROR = /io error|backend-specific|it may be stopped or hung/;

// The drivers of a live-road test, on the window the session has switched to: `run` executes
// page-side code with the DOM helpers, `until` waits for a condition and on a time-out names
// what the window showed and the AI calls made so far, and `say` plays a sentence between
// pauses into the pipe source. `session` is a function: the app starts after this is made.
export function roadDriver({ session, ai, pulse, dir, timeoutMs: wait = 15000 }) {
  const run = (body) => session().execute(DOM + body);
  const until = async (body, timeoutMs = wait) => {
    try {
      return await session().waitFor(DOM + body, { timeoutMs });
    } catch (e) {
      const shown = await run("return bodyText()").catch(() => "(unreadable)");
      const asked = ai().requests.filter((r) => r.method === "POST").map((r) => roadCall(r) ?? r.path);
      throw new Error(`timed out waiting for: ${body}\nwindow: ${shown.slice(0, 3000)}\nAI calls: ${asked.join(", ")}`, { cause: e });
    }
  };
  const say = async (sentence) => {
    await pulse().play(silence(300));
    await pulse().play(speech(sentence, dir()));
    await pulse().play(silence(1200));
  };
  // Waits for `question`'s card with its whole `answer` in the main window, then in the overlay;
  // ends in the main window.
  const answeredInBoth = async (question, answer) => {
    await switchToWindow(session(), "main");
    await until(`return blockWith(${JSON.stringify("Q: " + question)}, ${JSON.stringify(answer)}) !== null`);
    await switchToWindow(session(), "assistant");
    await until(`return blockWith('Question', ${JSON.stringify(question)}, ${JSON.stringify(answer)}) !== null`);
    await switchToWindow(session(), "main");
  };
  return { run, until, say, answeredInBoth };
}

// Interview questions the live benchmarks ask, one per round or turn.
export const QUESTIONS = [
  "What drew you to this role?",
  "Tell me about a project you are proud of?",
  "How do you handle a missed deadline?",
  "Describe a disagreement with a colleague?",
  "What would you improve in your last team?",
  "How do you learn a new codebase?",
  "Where do you want to be in three years?",
  "How do you decide what to test first?",
];

// The settings of a plain chunked live session: OpenAI, no real-time transcription, no screen
// watch, no push-to-answer.
export const CHUNKED_SESSION = [
  ["ai.provider", "openai"],
  ["ai.stt.realtime", "false"],
  ["ai.live.watchScreen", "false"],
  ["ai.live.pushToAnswer", "false"],
];

// Stores the API key and the [key, value] settings through the bridge, then has the page's
// settings store read everything again.
export async function storeSettings(session, apiKey, settings) {
  const key = await invokeInPage(session, "secret_set", { key: "ai.apiKey", plaintext: apiKey });
  if (!key.ok) throw new Error(`secret_set: ${JSON.stringify(key.error)}`);
  for (const [name, value] of settings) await invokeInPage(session, "settings_set", { key: name, value });
  await session.executeAsync("window.__BML_TEST__.useSettingsStore.getState().refresh().then(() => arguments[0]())");
}

// The live page's consent box, as page-side code.
const CONSENT_BOX = `controlBy('[role=checkbox], input[type=checkbox]', ${JSON.stringify(CONSENT)})`;

// Ticks the live page's consent box (open in the current window) the way a user does, and
// checks that the tick holds. A script's click() on the box was once seen taken back at once:
// the box read unticked right after the click and was the same box 20 s later, with no other
// page shown meanwhile, so the page never took the click. Here the box must be shown, WebDriver
// clicks it (it checks that the box is shown and not covered, and sends pointer events to it),
// and the tick must take (the box reads ticked, Start no longer asks for consent) and still be
// there a moment later.
export async function tickConsent(session) {
  const run = (body) => session.execute(DOM + body);
  const until = (body, timeoutMs = 20000) => session.waitFor(DOM + body, { timeoutMs });
  await until(`const box = ${CONSENT_BOX}; return box !== null && box.getClientRects().length > 0 && !box.disabled`);
  await session.clickElement(await session.findElement("[data-testid=consent-card] input[type=checkbox]"));
  const state = () =>
    run(`const box = ${CONSENT_BOX}; return JSON.stringify({ ticked: box?.checked, start: text(document.querySelector('[data-testid=live-start]') ?? document.body).slice(0, 80) })`).catch(() => "?");
  try {
    await until(`return ${CONSENT_BOX}.checked && button('Confirm consent to start') === null`, 5000);
  } catch (e) {
    throw new Error(`the consent tick did not take: ${await state()}`, { cause: e });
  }
  await new Promise((r) => setTimeout(r, 500));
  if (!(await run(`return ${CONSENT_BOX}.checked`))) throw new Error(`the consent tick was lost: ${await state()}`);
}

// Opens the live page in the current window, gives consent and picks the interviewer on the
// pipe source "TestMic" in English; resolves once "Start listening" can be pressed.
export async function readyLivePage(session) {
  const run = (body) => session.execute(DOM + body);
  const until = (body) => session.waitFor(DOM + body, { timeoutMs: 20000 });
  await run("location.hash = '#/live'");
  await until("return button('Confirm consent to start') !== null");
  await tickConsent(session);
  await until("return button('Interviewer') !== null");
  await run("button('Interviewer').click()");
  if (!(await run("return chooseOption('TestMic') && chooseOption('en')"))) throw new Error("no pipe source or language");
  try {
    await until("return button('Start listening') !== null && !button('Start listening').disabled");
  } catch (e) {
    // The buttons the page showed instead say which step held it (the start button's label
    // names what it waits for).
    const shown = await run(
      "return [...document.querySelectorAll('button')].map((b) => text(b) + (b.disabled ? ' (disabled)' : '')).join(' | ')",
    ).catch(() => "?");
    throw new Error(`timed out waiting for Start listening to be enabled; the page's buttons: ${shown}`, { cause: e });
  }
}

// The names of the process's threads as the kernel lists them.
export function threadNames(pid) {
  const names = [];
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      names.push(readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim());
    } catch {
      // the thread ended meanwhile
    }
  }
  return names;
}

// The peers and the app of a live-road file: a sound server with the pipe source, a keyring,
// the AI stand-in answering with `reply`, any `peers` more (each with its `env` for the app and
// a `stop`), and the app driven through WebDriver. `start` and `stop` are the file's before and
// after; the fields are set once `start` has run. `driver` is roadDriver on them.
export function liveRoadApp(name, { reply, peers = async () => [] }) {
  const road = { root: null, pulse: null, keyring: null, ai: null, app: null, peers: [] };
  road.start = async () => {
    road.root = mkdtempSync(path.join(os.tmpdir(), `bml-e2e-${name}-`));
    const appRoot = path.join(road.root, "app");
    road.pulse = await startPulse(isolatedEnv(appRoot), road.root);
    road.keyring = await startKeyring(road.root);
    road.peers = await peers();
    road.ai = await startAiStandIn({ reply });
    road.app = await launchApp({
      root: appRoot,
      args: ["--automation"],
      extraEnv: {
        PULSE_RUNTIME_PATH: road.pulse.env.PULSE_RUNTIME_PATH,
        ...road.keyring.env,
        ...Object.assign({}, ...road.peers.map((p) => p.env)),
      },
    });
  };
  road.driver = (timeoutMs) =>
    roadDriver({
      session: () => road.app.session,
      ai: () => road.ai,
      pulse: () => road.pulse,
      dir: () => road.root,
      timeoutMs,
    });
  road.stop = async () => {
    await road.app?.stop();
    await road.ai?.close();
    for (const p of road.peers) await p.stop();
    await road.keyring?.stop();
    await road.pulse?.stop();
    if (road.root) rmSync(road.root, { recursive: true, force: true });
  };
  return road;
}
