// Whole-application tests of the main window's workspace: routes and reloads, the command
// palette, settings that outlive a restart, and the call log's export saved by the shell.
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { invokeInPage, launchApp, until } from "./lib/app.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const CONTROL = "\uE009";
const SPACE = "\uE00D";
const ENTER = "\uE007";

const ROUTES = [
  ["/", "Command Center"],
  ["/goal", "New Interview"],
  ["/cv", "CV Intelligence"],
  ["/jd", "JD Analyzer"],
  // Without a provider the page shows only the gate's card.
  ["/answer", "Connect an AI provider"],
  ["/stories", "Story Bank"],
  ["/live", "Live Interview"],
  ["/browser", "In-App Browser"],
  ["/practice", "Real-Time Practice Lab"],
  ["/flashcards", "Technical Drill Cards"],
  ["/weakness", "Weakness Shield"],
  ["/launcher", "Interview Launcher"],
  ["/reports", "Post-Session Reports"],
  ["/company", "Company Research"],
  ["/lab", "Lab"],
  ["/logs", "Logs"],
  ["/settings", "Settings"],
];

async function toMainWindow(session) {
  for (const handle of await session.windowHandles()) {
    await session.switchToWindow(handle);
    if ((await session.execute("return window.__BML__ ? window.__BML__.label : null")) === "main") return;
  }
  throw new Error("no main window");
}

async function find(session, css) {
  const res = await session.cmd("POST", "/element", { using: "css selector", value: css });
  return res.value[ELEMENT];
}

async function click(session, css) {
  await session.cmd("POST", `/element/${await find(session, css)}/click`, {});
}

async function pressCtrlSpace(session) {
  await session.cmd("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: CONTROL },
          { type: "keyDown", value: SPACE },
          { type: "keyUp", value: SPACE },
          { type: "keyUp", value: CONTROL },
        ],
      },
    ],
  });
  await session.cmd("DELETE", "/actions");
}

// A page behind the provider gate has the gate's card title in place of its heading.
const heading =
  "return (document.querySelector('main h1') ?? document.querySelector('main [data-slot=card-title]'))?.textContent ?? null";

async function waitForHeading(session, text) {
  await session.waitFor(`${heading} === arguments[0]`, { args: [text] });
}

function findFiles(dir, prefix) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    const st = statSync(full, { throwIfNoEntry: false });
    if (st?.isDirectory()) found.push(...findFiles(full, prefix));
    else if (name.startsWith(prefix)) found.push(full);
  }
  return found;
}

describe("the workspace of a running application", () => {
  let app;
  before(async () => {
    app = await launchApp({ args: ["--automation"] });
    await toMainWindow(app.session);
  });
  after(async () => app?.stop());

  // How soon it lands is a figure of bench/shell/shell_bench.mjs, beside a bare WebKit page.
  test("the dashboard's first render is marked, with the dashboard on screen", async () => {
    const at = await app.session.execute(
      "const m = performance.getEntriesByName('bml:first-render')[0]; return m ? m.startTime : null",
    );
    assert.ok(Number.isFinite(at) && at > 0, `first render mark: ${at}`);
    assert.equal(await app.session.execute(heading), "Command Center");
  });

  test("the page's style sheet applies, its text in the bundled font", async () => {
    const styled = await app.session.execute(`return {
      sheetRules: [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0),
      background: getComputedStyle(document.body).backgroundColor,
      family: getComputedStyle(document.querySelector("h1")).fontFamily,
      faces: [...document.fonts].filter((f) => f.status !== "unloaded").map((f) => [f.family, f.status]) }`);
    assert.notEqual(styled.background, "rgba(0, 0, 0, 0)", JSON.stringify(styled));
    // The preloaded face was fetched from the app scheme under the page policy and is in use.
    assert.match(styled.family, /^"Inter Variable"/);
    assert.deepEqual(styled.faces, [["Inter Variable", "loaded"]]);
  });

  test("the app scheme is a secure context with random UUIDs and the clipboard", async () => {
    const result = await app.session.executeAsync(`const done = arguments[0];
      navigator.clipboard.writeText('copied text').then(() => 'ok', (e) => String(e)).then((clip) =>
        done({ secure: isSecureContext, uuid: crypto.randomUUID(), clip }));`);
    assert.equal(result.secure, true);
    assert.match(result.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(result.clip, "ok");
  });

  test("every route renders its page, and a reload on a route serves the page again", async () => {
    const s = app.session;
    for (const [route, label] of ROUTES) {
      if (route === "/lab") {
        // Hidden from the sidebar until a Lab feature is on; the route itself always works.
        await s.execute("location.hash = '#/lab'");
      } else {
        await click(s, `nav a[href="#${route}"]`);
      }
      await waitForHeading(s, label);
      assert.equal(await s.execute("return location.hash"), route === "/" ? "#/" : `#${route}`);
    }
    await s.execute("location.hash = '#/jd'");
    await waitForHeading(s, "JD Analyzer");
    await s.execute("location.reload()");
    await s.waitFor("return document.documentElement.dataset.ready === '1' && location.hash === '#/jd'");
    await waitForHeading(s, "JD Analyzer");
    assert.equal(await s.url(), "app://localhost/index.html#/jd");
  });

  test("Ctrl+Space opens the palette on any page, a chosen command runs, and it toggles", async () => {
    const s = app.session;
    const paletteOpen = "return document.querySelector('[cmdk-root]') !== null";
    await s.execute("location.hash = '#/stories'");
    await waitForHeading(s, "Story Bank");

    await pressCtrlSpace(s);
    await s.waitFor(paletteOpen);
    const input = await find(s, "[cmdk-input]");
    await s.cmd("POST", `/element/${input}/value`, { text: "Go to Logs" + ENTER });
    await waitForHeading(s, "Logs");
    await s.waitFor(`return !(${paletteOpen.slice(7)})`);

    await pressCtrlSpace(s);
    await s.waitFor(paletteOpen);
    await pressCtrlSpace(s);
    await s.waitFor(`return !(${paletteOpen.slice(7)})`);
  });

  test("Export saves the whole call log into the download folder, credentials masked", async () => {
    const s = app.session;
    const key = "sk-proj-ABCDEFGHIJKLMNOPQRSTUVWX1234";
    await s.execute(
      `const log = window.__BML_TEST__.apiLog;
       log.event({ category: 'chat', label: 'OpenAI chat', model: 'gpt-4o', status: 'ok',
         request: 'Authorization: Bearer ' + arguments[0] + ' from ana@example.org', response: 'fine' });
       log.event({ category: 'rag', label: 'RAG retrieve', status: 'error', error: 'no index' });`,
      [key],
    );
    await s.execute("location.hash = '#/logs'");
    await waitForHeading(s, "Logs");
    // Narrow the list first: the export still holds every entry.
    await click(s, "button[aria-pressed]:nth-of-type(5)");
    await s.waitFor("return document.querySelectorAll('[data-slot=log-entry]').length === 1");

    await s.waitFor("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Export' && !b.disabled)");
    const exportButton = await s.execute(
      "return [...document.querySelectorAll('button')].findIndex((b) => b.textContent === 'Export')",
    );
    await s.execute("document.querySelectorAll('button')[arguments[0]].setAttribute('data-e2e', 'export')", [exportButton]);
    await click(s, "button[data-e2e=export]");

    const exported = () => findFiles(app.root, "brindlemark-logs").filter((f) => f.endsWith(".json"));
    await until(() => exported().length > 0, `the exported file under ${app.root}`, 10_000, 100);
    const files = exported();
    assert.equal(files.length, 1, `exported file under ${app.root}`);
    assert.equal(path.basename(files[0]), "brindlemark-logs.json");
    assert.ok(files[0].startsWith(path.join(app.root, "home")), files[0]);
    const text = readFileSync(files[0], "utf8");
    const entries = JSON.parse(text);
    assert.deepEqual(entries.map((e) => e.label), ["RAG retrieve", "OpenAI chat"]);
    assert.doesNotMatch(text, /ABCDEFGHIJKLMNOP/);
    assert.match(entries[1].request, /^Authorization: Bearer \[token\] from ana@example\.org$/);
  });
});

describe("settings of a running application", () => {
  let keep;
  let app;
  before(() => {
    keep = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-data-"));
  });
  after(async () => {
    await app?.stop();
    rmSync(keep, { recursive: true, force: true });
  });

  // The data directory lives outside each run's folder, so a second launch finds the first's.
  async function launchWithKeptData() {
    const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
    symlinkSync(keep, path.join(root, "data"));
    const launched = await launchApp({ root, args: ["--automation"] });
    await toMainWindow(launched.session);
    return launched;
  }

  test("a changed setting survives a restart", async () => {
    app = await launchWithKeptData();
    let s = app.session;
    await s.waitFor("return document.querySelector('[data-slot=provider-status]') !== null");
    assert.equal(await s.execute("return document.querySelector('nav a[href=\"#/lab\"]')"), null);
    assert.equal(await s.execute("return document.querySelectorAll('[aria-label=\"Needs AI provider\"]').length"), 9);

    const reply = await invokeInPage(s, "settings_set", { key: "feature.evalHarness", value: "true" });
    assert.deepEqual(reply, { ok: true, value: null });
    await app.stop();
    app = undefined;

    app = await launchWithKeptData();
    s = app.session;
    await s.waitFor("return document.querySelector('nav a[href=\"#/lab\"]') !== null");
    // The Lab entry is the tenth that needs a provider.
    assert.equal(await s.execute("return document.querySelectorAll('[aria-label=\"Needs AI provider\"]').length"), 10);
  });
});
