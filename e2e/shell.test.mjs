// Whole-application tests of the shell: the real executable under Xvfb, driven through
// WebKitWebDriver, each run with its own XDG directories.
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync, writeFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { invokeInPage, isolatedEnv, launchWithOpenerLog, spawnApp, switchToWindow, until } from "./lib/app.mjs";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";

describe("a running application", () => {
  let app;
  let openerLog;
  before(async () => {
    ({ app, openerLog } = await launchWithOpenerLog());
  });
  after(async () => app?.stop());

  const inWindow = (label) => switchToWindow(app.session, label);

  test("the main window shows the embedded page, served with the compiled policy", async () => {
    await inWindow("main");
    const s = app.session;
    assert.equal(await s.url(), "app://localhost/index.html");
    assert.equal(await s.title(), "Brindlemark Lab");
    assert.ok(await s.execute("return document.getElementById('root').childElementCount > 0"));
    const served = await s.executeAsync(`const done = arguments[0];
      Promise.all([fetch('/index.html'), fetch('/no/such/file.js')]).then(([a, b]) =>
        done({ csp: a.headers.get('content-security-policy'), type: a.headers.get('content-type'),
               status: a.status, missing: b.status }));`);
    assert.equal(served.status, 200);
    assert.equal(served.type, "text/html");
    assert.equal(served.missing, 404);
    assert.match(served.csp, /default-src 'self'/);
    assert.match(served.csp, /script-src 'self'/);
    assert.doesNotMatch(served.csp, /unsafe-eval/);
  });

  test("an inline script is blocked by the policy", async () => {
    await inWindow("main");
    const result = await app.session.executeAsync(`const done = arguments[0];
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const el = document.createElement('script');
      el.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(el);
      setTimeout(() => done({ ran: window.__inlineRan === true, violations }), 300);`);
    assert.equal(result.ran, false);
    assert.ok(result.violations.some((v) => v.startsWith("script-src")), String(result.violations));
  });

  test("command answers and events from workers reach the page in order", async () => {
    await inWindow("main");
    const result = await app.session.executeAsync(`const done = arguments[0];
      const seen = [];
      const stop = window.__BML__.listen('e2e:burst', (p) => {
        seen.push(p.seq);
        if (seen.length === 2000) { stop(); done({ seen }); }
      });
      window.__BML__.invoke('plugin:test|emit_burst', { event: 'e2e:burst', count: 2000 });`);
    assert.deepEqual(result.seen, Array.from({ length: 2000 }, (_, i) => i));

    // A command failure travels as the error record; a page event round-trips its payload as data.
    const hostile = "</script><script>window.__pwned=1</script>'); window.__pwned = 1; ('";
    const rt = await app.session.executeAsync(`const [hostile, done] = arguments;
      const got = [];
      const stop = window.__BML__.listen('e2e:echo', (p) => got.push(p));
      (async () => {
        const failure = await window.__BML__.invoke('settings_set', { key: '', value: 'x' }).then(() => null, (e) => e);
        await window.__BML__.invoke('plugin:event|emit', { event: 'e2e:echo', payload: { text: hostile, n: 1 } });
        await window.__BML__.invoke('plugin:event|emit', { event: 'e2e:echo', payload: { text: 'second', n: 2 } });
        setTimeout(() => { stop(); done({ failure, got, pwned: window.__pwned === 1 }); }, 200);
      })();`, [hostile]);
    assert.deepEqual(rt.failure, { code: "INVALID", message: "invalid input: key required" });
    assert.deepEqual(rt.got, [{ text: hostile, n: 1 }, { text: "second", n: 2 }]);
    assert.equal(rt.pwned, false);
  });

  test("argument refusals are plain text with the exact frame, never the value", async () => {
    await inWindow("main");
    const missing = await invokeInPage(app.session, "settings_set", { key: "ui.theme" });
    assert.deepEqual(missing, {
      ok: false,
      error: "invalid args `value` for command `settings_set`: command settings_set missing required key value",
    });
    const typed = await invokeInPage(app.session, "secret_set", { key: "ai.apiKey", plaintext: 12345678 });
    assert.equal(typed.ok, false);
    assert.match(typed.error, /^invalid args `plaintext` for command `secret_set`: invalid type: integer, expected a string$/);
    const unknown = await invokeInPage(app.session, "Settings_get", { key: "x" });
    assert.deepEqual(unknown, { ok: false, error: "command Settings_get not found" });
  });

  test("shell-service commands outside a window's capability are refused", async () => {
    const cases = [
      // [window, command, args, allowed]
      ["main", "plugin:window|set_position", { label: "main", x: 10, y: 10 }, false],
      ["assistant", "plugin:window|set_position", { label: "assistant", x: 10, y: 10 }, false],
      ["main", "plugin:window|set_size", { label: "main", width: 1100, height: 700 }, false],
      ["assistant", "plugin:window|set_size", { label: "assistant", width: 390, height: 550 }, true],
      ["main", "plugin:window|create", { label: "assistant" }, true],
      ["assistant", "plugin:window|create", { label: "assistant" }, false],
      ["assistant", "plugin:window|center", { label: "assistant" }, false],
      ["assistant", "plugin:window|minimize", { label: "assistant" }, false],
      ["assistant", "plugin:window|set_ignore_cursor_events", { label: "assistant", ignore: true }, false],
      ["main", "plugin:opener|open_url", { url: "file:///etc/passwd" }, false],
      ["assistant", "plugin:opener|open_url", { url: "file:///etc/passwd" }, false],
      ["main", "plugin:opener|open_url", { url: "https://example.org/a" }, true],
      ["assistant", "plugin:opener|open_url", { url: "mailto:someone@example.org" }, true],
      ["assistant", "plugin:updater|check", {}, false],
      ["assistant", "plugin:fs|read_file", { path: "/etc/passwd" }, false],
      ["main", "plugin:test|emit_burst", { event: "x", count: 0 }, true],
      ["assistant", "plugin:test|emit_burst", { event: "x", count: 0 }, false],
    ];
    for (const [label, command, args, allowed] of cases) {
      await inWindow(label);
      const r = await invokeInPage(app.session, command, args);
      const refused = !r.ok && typeof r.error === "string" && r.error.includes("not allowed");
      assert.equal(!refused, allowed, `${label} ${command}: ${JSON.stringify(r)}`);
      if (allowed) assert.ok(r.ok, `${label} ${command}: ${JSON.stringify(r)}`);
    }
    // The updater is granted to the main page; whether it can run is its own service's answer.
    await inWindow("main");
    const check = await invokeInPage(app.session, "plugin:updater|check", {});
    assert.doesNotMatch(String(check.error ?? ""), /not allowed/);
    assert.deepEqual(readFileSync(openerLog, "utf8").trim().split("\n"), [
      "https://example.org/a",
      "mailto:someone@example.org",
    ]);
  });

  test("window operations change and read the real windows, and emit_to reaches only its target", async () => {
    const call = async (command, args) => {
      const r = await invokeInPage(app.session, command, args);
      assert.ok(r.ok, `${command}: ${JSON.stringify(r)}`);
      return r.value;
    };
    await inWindow("main");
    await app.session.execute(`window.__targeted = [];
      window.__BML__.listen('e2e:targeted', (p) => window.__targeted.push(p));`);
    await call("plugin:window|show", { label: "assistant" });

    await inWindow("assistant");
    await app.session.execute(`window.__targeted = [];
      window.__BML__.listen('e2e:targeted', (p) => window.__targeted.push(p));`);
    const scale = await call("plugin:window|scale_factor", { label: "assistant" });
    const monitor = await call("plugin:window|current_monitor", { label: "assistant" });
    assert.deepEqual(monitor.size, { width: 1920 * scale, height: 1080 * scale });
    // Sizes are physical pixels both ways.
    await call("plugin:window|set_size", { label: "assistant", width: 420 * scale, height: 500 * scale });
    await app.session.waitFor(`return new Promise(r => window.__BML__.invoke('plugin:window|inner_size', {label: 'assistant'})
      .then(s => r(s.width === ${420 * scale} && s.height === ${500 * scale})))`);
    const outer = await call("plugin:window|outer_size", { label: "assistant" });
    assert.ok(outer.width >= 420 * scale && outer.height >= 500 * scale, JSON.stringify(outer));
    const position = await call("plugin:window|outer_position", { label: "assistant" });
    assert.ok(Number.isInteger(position.x) && Number.isInteger(position.y), JSON.stringify(position));

    await call("plugin:event|emit_to", { target: "main", event: "e2e:targeted", payload: { n: 1 } });
    const badName = await invokeInPage(app.session, "plugin:event|emit", { event: "e2e targeted", payload: 2 });
    assert.deepEqual(badName, {
      ok: false,
      error:
        'invalid args `event` for command `plugin:event|emit`: an event name is not empty and holds only letters, digits, "-", "/", ":" and "_"',
    });
    await call("plugin:window|hide", { label: "assistant" });
    assert.equal(await call("plugin:window|is_visible", { label: "assistant" }), false);
    assert.deepEqual(await app.session.execute("return window.__targeted"), []);

    await inWindow("main");
    await app.session.waitFor("return window.__targeted.length === 1");
    assert.deepEqual(await app.session.execute("return window.__targeted"), [{ n: 1 }]);
  });
});

describe("start-up and exit", () => {
  function start(env, args = []) {
    const child = spawnApp(args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal, stderr })));
    return { child, exited };
  }

  test("first start creates a private data directory; SIGTERM and SIGINT exit cleanly", async () => {
    for (const signal of ["SIGTERM", "SIGINT"]) {
      const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
      const env = { ...process.env, ...isolatedEnv(root) };
      const { child, exited } = start(env);
      const dataDir = path.join(env.XDG_DATA_HOME, "app.brindlemark.lab");
      await until(() => existsSync(path.join(dataDir, "brindlemark.db")), "the database file", 15000);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(statSync(dataDir).mode & 0o777, 0o700);
      assert.equal(statSync(path.join(dataDir, "files")).mode & 0o777, 0o700);
      child.kill(signal);
      const { code } = await exited;
      assert.equal(code, 0, `${signal}`);
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    }
  });

  test("a file that is not a database stops start-up with a database error", async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
    const env = { ...process.env, ...isolatedEnv(root) };
    const dataDir = path.join(env.XDG_DATA_HOME, "app.brindlemark.lab");
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(path.join(dataDir, "brindlemark.db"), "this is not a database, just some text".repeat(200));
    const { code, stderr } = await start(env).exited;
    assert.notEqual(code, 0);
    assert.match(
      stderr,
      /error while building Brindlemark Lab: Failed to setup app: error encountered during setup hook: database error: file is not a database/,
    );
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  });

  test("without a display it says so and names how to run under Xvfb", async () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const { code, stderr } = await start(env).exited;
    assert.equal(code, 1);
    assert.match(stderr, /xvfb-run -a/);
  });
});
