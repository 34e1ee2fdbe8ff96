// Whole-application tests of the screen tools, the code runner and the overlay hotkeys, on the
// 1920x1080 Xvfb screen that the e2e run provides (no window manager: windows go where asked).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { invokeInPage, launchApp, switchToWindow, until } from "./lib/app.mjs";

// Width and height from a PNG's header chunk.
function pngSize(base64) {
  const bytes = Buffer.from(base64, "base64");
  assert.equal(bytes.subarray(0, 8).toString("hex"), "89504e470d0a1a0a");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe("screen tools, code runner and overlay hotkeys", () => {
  let app;
  before(async () => {
    app = await launchApp({ args: ["--automation"] });
    await switchToWindow(app.session, "main");
  });
  after(async () => app?.stop());

  const invoke = (command, args = {}) => invokeInPage(app.session, command, args);
  const key = (combo) => execFileSync("xdotool", ["key", combo], { env: app.env });

  test("the monitor list and a scan see the whole screen", async () => {
    assert.deepEqual(await invoke("screen_monitors"), {
      ok: true,
      value: [{ index: 0, name: "Display #0", width: 1920, height: 1080, isPrimary: false }],
    });
    for (const monitor of [null, 0, 7]) {
      const scan = await invoke("scan_screen", { monitor });
      assert.equal(scan.ok, true, JSON.stringify(scan));
      assert.deepEqual(pngSize(scan.value), { width: 1920, height: 1080 });
    }
    const refused = await invoke("scan_screen", { monitor: -1 });
    assert.equal(refused.ok, false);
  });

  test("run_python answers the page with the program's output", async () => {
    const run = await invoke("run_python", { code: "print(input() * 2)", stdin: "ab", timeoutMs: null });
    assert.equal(run.ok, true, JSON.stringify(run));
    const { durationMs, ...rest } = run.value;
    assert.deepEqual(rest, { stdout: "abab\n", stderr: "", exitCode: 0, timedOut: false, interpreter: "python3" });
    assert.equal(Number.isInteger(durationMs), true);
    const endless = await invoke("run_python", { code: "while True: pass", stdin: null, timeoutMs: 200 });
    assert.equal(endless.value.timedOut, true);
    assert.equal(endless.value.exitCode, null);
  });

  test("the watcher's settle reaches the page and the snapshot holds the image", async () => {
    await app.session.execute(`window.__watch = [];
      window.__BML__.listen('screen:e2e-run:watch', (p) => window.__watch.push(p));`);
    assert.deepEqual(
      await invoke("screen_watch_start", { runId: "e2e-run", monitor: null, intervalMs: 700, settleMs: 300 }),
      { ok: true, value: null },
    );
    await app.session.waitFor("return window.__watch.length >= 1", 10000);
    const [first] = await app.session.execute("return window.__watch");
    assert.equal(first.settled, true);
    assert.equal(first.revision, 1);
    assert.match(first.hash, /^[0-9a-f]{16}$/);
    const snap = await invoke("screen_watch_snapshot", { includePrevious: true });
    assert.equal(snap.value.revision >= 1, true);
    assert.deepEqual(pngSize(snap.value.pngBase64), { width: 1920, height: 1080 });
    assert.deepEqual(await invoke("screen_watch_stop"), { ok: true, value: null });
    assert.deepEqual(await invoke("screen_watch_snapshot", { includePrevious: null }), { ok: true, value: null });
  });

  test("Control+Shift+Space puts the overlay on the top-right quarter and hides it again", async () => {
    const visible = async () => (await invoke("plugin:window|is_visible", { label: "assistant" })).value;
    assert.equal(await visible(), false);
    key("ctrl+shift+space");
    await app.session.waitFor(
      `return new Promise(r => window.__BML__.invoke('plugin:window|is_visible', {label: 'assistant'}).then(r))`,
    );
    assert.deepEqual((await invoke("plugin:window|inner_size", { label: "assistant" })).value, { width: 960, height: 540 });
    assert.deepEqual((await invoke("plugin:window|outer_position", { label: "assistant" })).value, { x: 960, y: 0 });
    key("ctrl+shift+space");
    await app.session.waitFor(
      `return new Promise(r => window.__BML__.invoke('plugin:window|is_visible', {label: 'assistant'}).then(v => r(!v)))`,
    );
    assert.deepEqual(await invoke("assistant_size_quarter"), { ok: true, value: null });
  });

  test("Control+Shift+S shows the main window and asks for a scan", async () => {
    await app.session.execute(`window.__scans = 0;
      window.__BML__.listen('scan:trigger', (p) => { if (p === null) window.__scans++; });`);
    assert.deepEqual(await invoke("plugin:window|hide", { label: "main" }), { ok: true, value: null });
    key("ctrl+shift+s");
    await app.session.waitFor("return window.__scans === 1");
    assert.equal((await invoke("plugin:window|is_visible", { label: "main" })).value, true);
  });
});

describe("the code runner's spare sandbox", () => {
  // The host's temporary folder is one of this test's own: a run directory exists only inside
  // its sandbox, so nothing may appear there.
  const tmp = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-runs-"));
  let app;
  before(async () => {
    app = await launchApp({ args: ["--automation"], extraEnv: { TMPDIR: tmp } });
    await switchToWindow(app.session, "main");
  });
  after(async () => {
    await app?.stop();
    rmSync(tmp, { recursive: true, force: true });
  });

  const read = (file) => {
    try {
      return readFileSync(file, "latin1");
    } catch {
      return ""; // gone, or not ours to read
    }
  };
  const pids = () => readdirSync("/proc").filter((d) => /^\d+$/.test(d));
  // The run directories of the sandboxes whose bubblewrap runs (the app's children, or left
  // behind by it), from their "--tmpfs DIR" argument.
  const sandboxes = (parent) =>
    pids()
      .filter((d) => read(`/proc/${d}/comm`) === "bwrap\n")
      .filter((d) => parent === undefined || read(`/proc/${d}/stat`).replace(/^.*\) /s, "").split(" ")[1] === String(parent))
      .map((d) => {
        // The run directory: the sandbox's /dev/shm is a tmpfs too.
        const args = read(`/proc/${d}/cmdline`).split("\0");
        return args.find((a, i) => args[i - 1] === "--tmpfs" && a.startsWith("/tmp/"));
      });

  test("a run leaves one ready for the next, and the exit ends it", async () => {
    const invoke = (command, args = {}) => invokeInPage(app.session, command, args);
    const pid = app.pid;
    for (const word of ["one", "two"]) {
      const run = await invoke("run_python", { code: "import os\nprint(os.getcwd(), input())", stdin: word, timeoutMs: null });
      assert.equal(run.ok, true, JSON.stringify(run));
      assert.match(run.value.stdout, new RegExp(`^/tmp/bml-run-\\w+ ${word}\\n$`));
      await until(() => sandboxes(pid).length === 1, () => `the spare: ${sandboxes()}`);
      assert.notEqual(sandboxes(pid)[0], run.value.stdout.split(" ")[0], "the spare is a new one");
    }
    const spare = sandboxes(pid)[0];
    // The page's session ends with the app, so the call may see no answer.
    await invoke("plugin:process|exit", { code: 0 }).catch(() => {});
    await until(() => !sandboxes().includes(spare), () => `the exit to end the spare: ${sandboxes()}`);
    assert.deepEqual(readdirSync(tmp), [], "nothing in the host's temporary folder");
  });
});
