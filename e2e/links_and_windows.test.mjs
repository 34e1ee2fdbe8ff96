// Whole-application tests of second launches, sign-in links, the app commands, the in-app
// browser and the hotkeys.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { appBinaryPath, invokeInPage, launchWithOpenerLog, switchToWindow } from "./lib/app.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("links, windows and app commands", () => {
  let app;
  let openerLog;
  before(async () => {
    ({ app, openerLog } = await launchWithOpenerLog());
    await inWindow("main");
  });
  after(async () => app?.stop());

  const inWindow = (label) => switchToWindow(app.session, label);

  function secondLaunch(args) {
    return new Promise((resolve) => {
      const child = spawn(appBinaryPath(), args, { env: app.env, stdio: "ignore" });
      child.on("exit", (code) => resolve(code));
    });
  }

  const visible = async (label) =>
    (await invokeInPage(app.session, "plugin:window|is_visible", { label })).value;

  test("a second launch hands over: sign-in links reach the page, a bare launch shows the window", async () => {
    await inWindow("main");
    await app.session.execute(`window.__links = [];
      window.__BML__.listen('deep-link:auth', (p) => window.__links.push(p));`);
    assert.equal(await secondLaunch(["brindlemark://auth?code=abc"]), 0);
    assert.equal(await secondLaunch(["brindlemark://auth?error=access_denied&error_description=User+cancelled", "brindlemark://callback/oauth?code=a&code=b%21"]), 0);
    assert.equal(await secondLaunch(["brindlemark://settings"]), 0);
    await app.session.waitFor("return window.__links.length >= 3");
    await sleep(200);
    assert.deepEqual(await app.session.execute("return window.__links"), [
      { code: "abc", error: null },
      { code: null, error: "User cancelled" },
      { code: "b!", error: null },
    ]);

    await invokeInPage(app.session, "plugin:window|hide", { label: "main" });
    assert.equal(await visible("main"), false);
    assert.equal(await secondLaunch([]), 0);
    await app.session.waitFor(`return new Promise(r => window.__BML__.invoke('plugin:window|is_visible', {label: 'main'}).then(r))`);
  });

  test("app_info tells the truth about the platform", async () => {
    const info = (await invokeInPage(app.session, "app_info", {})).value;
    // Key order as the page sees it (WebDriver's own serialisation does not keep it).
    const keys = await app.session.executeAsync(`const done = arguments[0];
      window.__BML__.invoke('app_info', {}).then((v) => done(Object.keys(v)));`);
    assert.equal(info.version, "0.1.35");
    assert.equal(info.platform, "linux");
    assert.equal(info.captureProtectionAvailable, false);
    assert.equal(info.secretsBackend, "Secret Service (AES-256-GCM)");
    assert.ok(info.dbPath.endsWith("/app.brindlemark.lab/brindlemark.db"));
    assert.deepEqual(keys, ["version", "dataDir", "dbPath", "secretsHardwareBacked", "secretsBackend", "platform", "captureProtectionAvailable"]);
  });

  test("launch targets open only what they should", async () => {
    const existing = path.join(app.root, "home");
    const cases = [
      [{ kind: "url", value: "https://example.org/x" }, null],
      [{ kind: "url", value: "HTTPS://example.org/x" }, "invalid input: url must be http(s)"],
      [{ kind: "url", value: "example.org" }, "invalid input: url must be http(s)"],
      [{ kind: "url" }, "invalid input: url requires a value"],
      [{ kind: "zoom" }, null],
      [{ kind: "zoom", value: "https://zoom.us/j/123" }, null],
      [{ kind: "meet", value: "file:///etc/passwd" }, "invalid input: url must be http(s)"],
      [{ kind: "chrome", value: "/usr/bin/xterm" }, "invalid input: url must be http(s)"],
      [{ kind: "Zoom" }, "unsupported: unknown launch kind: Zoom"],
      [{ kind: "file" }, "invalid input: file requires a path"],
      [{ kind: "file", value: "/no/such/file" }, "not found: path does not exist: /no/such/file"],
      [{ kind: "file", value: existing }, null],
    ];
    for (const [args, message] of cases) {
      const r = await invokeInPage(app.session, "launch_target", args);
      if (message === null) assert.ok(r.ok, JSON.stringify([args, r]));
      else assert.equal(r.error?.message, message, JSON.stringify(args));
    }
    const missing = await invokeInPage(app.session, "open_path", { path: "/no/such/dir" });
    assert.deepEqual(missing.error, { code: "NOT_FOUND", message: "not found: path does not exist: /no/such/dir" });
    assert.ok((await invokeInPage(app.session, "open_path", { path: existing })).ok);
    assert.deepEqual(readFileSync(openerLog, "utf8").trim().split("\n"), [
      "https://example.org/x",
      "https://zoom.us/join",
      "https://zoom.us/j/123",
      existing,
      existing,
    ]);
  });

  test("the capture setting is stored and read back", async () => {
    assert.ok((await invokeInPage(app.session, "screen_capture_set_hidden", { hidden: false })).ok);
    assert.equal((await invokeInPage(app.session, "settings_get", { key: "ui.captureHidden" })).value, "0");
    assert.ok((await invokeInPage(app.session, "screen_capture_set_hidden", { hidden: true })).ok);
    assert.equal((await invokeInPage(app.session, "settings_get", { key: "ui.captureHidden" })).value, "1");
  });

  test("the in-app browser shows outside pages without the bridge", async () => {
    const reports = [];
    const server = http.createServer((req, res) => {
      if (req.url.startsWith("/report")) {
        reports.push(new URL(req.url, "http://x").searchParams.get("bridge"));
        res.end("ok");
        return;
      }
      res.setHeader("content-type", "text/html");
      res.end(`<!doctype html><title>outside</title><script>
        const h = window.webkit && window.webkit.messageHandlers;
        fetch('/report?bridge=' + encodeURIComponent(typeof window.__BML__ + ',' + typeof (h && h.bml)));
      </script>`);
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const url = `http://127.0.0.1:${server.address().port}/page`;
    try {
      for (const [command, args, message] of [
        ["browser_open", { url: "   " }, "invalid input: empty url"],
        ["browser_open", { url: "exa mple.org" }, "invalid input: invalid domain character"],
      ]) {
        assert.equal((await invokeInPage(app.session, command, args)).error?.message, message);
      }
      assert.ok((await invokeInPage(app.session, "browser_open", { url })).ok);
      const deadline = Date.now() + 15000;
      while (reports.length === 0 && Date.now() < deadline) await sleep(50);
      assert.deepEqual(reports, ["undefined,undefined"]);
      assert.deepEqual(await invokeInPage(app.session, "browser_set_visible", { visible: false }), { ok: true, value: null });
      assert.ok((await invokeInPage(app.session, "browser_navigate", { url: url + "?again" })).ok);
      while (reports.length < 2 && Date.now() < deadline) await sleep(50);
      assert.deepEqual(reports, ["undefined,undefined", "undefined,undefined"]);
      assert.ok((await invokeInPage(app.session, "browser_close", {})).ok);
      assert.ok((await invokeInPage(app.session, "browser_close", {})).ok);
      assert.ok((await invokeInPage(app.session, "browser_set_visible", { visible: true })).ok);
    } finally {
      server.close();
    }
  });

  test("a download in the in-app browser is saved under a new name in Downloads and shown", async () => {
    const downloads = path.join(app.env.HOME, "Downloads");
    mkdirSync(downloads, { recursive: true });
    writeFileSync(path.join(downloads, "report.txt"), "the only copy");
    const server = http.createServer((req, res) => {
      if (req.url.startsWith("/file")) {
        res.setHeader("content-type", "text/plain");
        res.setHeader("content-disposition", 'attachment; filename="../report.txt"');
        res.end("from the page");
        return;
      }
      res.setHeader("content-type", "text/html");
      res.end(`<!doctype html><title>outside</title><script>location.href = "/file";</script>`);
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      await inWindow("main");
      assert.ok((await invokeInPage(app.session, "browser_open", { url: `http://127.0.0.1:${server.address().port}/` })).ok);
      const saved = path.join(downloads, "report (1).txt");
      const deadline = Date.now() + 15000;
      let title = "";
      while (Date.now() < deadline) {
        title = (await invokeInPage(app.session, "plugin:window|title", { label: "inapp_browser" })).value;
        if (title.startsWith("Saved")) break;
        await sleep(100);
      }
      assert.equal(title, "Saved report (1).txt — Brindlemark — Browser");
      assert.equal(readFileSync(saved, "utf8"), "from the page");
      assert.equal(readFileSync(path.join(downloads, "report.txt"), "utf8"), "the only copy");
      assert.ok(!existsSync(path.join(app.env.HOME, "report.txt")));
    } finally {
      await invokeInPage(app.session, "browser_close", {});
      server.close();
    }
  });

  test("the overlay takes the top-right quarter of its monitor", async () => {
    await inWindow("main");
    assert.ok((await invokeInPage(app.session, "assistant_size_quarter", {})).ok);
    const size = await invokeInPage(app.session, "plugin:window|inner_size", { label: "assistant" });
    const at = await invokeInPage(app.session, "plugin:window|outer_position", { label: "assistant" });
    assert.deepEqual([size.value, at.value], [{ width: 960, height: 540 }, { x: 960, y: 0 }]);
  });

  test("the main and overlay windows stay on the app's own pages", async () => {
    for (const label of ["main", "assistant"]) {
      await inWindow(label);
      const start = await app.session.url();
      for (const target of [
        "'about:blank'",
        "URL.createObjectURL(new Blob(['<p>x</p>'], { type: 'text/html' }))",
        "'data:text/html,<p>x</p>'",
      ]) {
        await app.session.execute(`location.href = ${target};`);
        await sleep(700);
        assert.equal(await app.session.url(), start, `${label} after ${target}`);
        const r = await invokeInPage(app.session, "plugin:app|version", {});
        assert.ok(r.ok, `${label} bridge after ${target}: ${JSON.stringify(r)}`);
      }
    }
    await inWindow("main");
  });

  test("the hotkeys answer now and toggle the overlay", async () => {
    await inWindow("main");
    await app.session.execute(`window.__answers = 0;
      window.__BML__.listen('answer:now', () => { window.__answers++; });`);
    execFileSync("xdotool", ["key", "ctrl+shift+a"], { env: app.env });
    await app.session.waitFor("return window.__answers === 1");
    assert.equal(await visible("assistant"), false);
    execFileSync("xdotool", ["key", "ctrl+shift+space"], { env: app.env });
    await app.session.waitFor(`return new Promise(r => window.__BML__.invoke('plugin:window|is_visible', {label: 'assistant'}).then(r))`);
    execFileSync("xdotool", ["key", "ctrl+shift+space"], { env: app.env });
    await app.session.waitFor(`return new Promise(r => window.__BML__.invoke('plugin:window|is_visible', {label: 'assistant'}).then(v => r(!v)))`);
  });
});
