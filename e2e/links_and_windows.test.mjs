// Whole-application tests of second launches, sign-in links, the app commands, the in-app
// browser and the hotkeys.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { appBinaryPath, invokeInPage, isolatedEnv, launchWithOpenerLog, spawnApp, switchToWindow, until } from "./lib/app.mjs";
import { startSessionBus } from "./lib/keyring.mjs";
import { runProgram } from "./lib/programs.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts `cmd` (the app, or a command that runs it); what it prints stays readable in `out`.
function startCollecting(cmd, args, env, spawnOptions = {}) {
  const child = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "pipe"], ...spawnOptions });
  const out = { stdout: "", stderr: "" };
  child.stdout.on("data", (d) => (out.stdout += d));
  child.stderr.on("data", (d) => (out.stderr += d));
  return { child, out };
}

const ended = (child) => child.exitCode !== null || child.signalCode !== null;

// Waits for the first frame of what startCollecting started; fails, with what it wrote, when
// it ends before one or none comes within 20 s.
async function untilFirstFrame({ child, out }) {
  const framed = () => out.stdout.includes("firstFrameAt");
  await until(() => framed() || ended(child), () => `the first frame: ${out.stderr}`, 20000);
  if (!framed()) throw new Error(`ended (${child.exitCode ?? child.signalCode}) before its first frame: ${out.stderr}`);
}

// Starts `cmd` as startCollecting does and waits for its first frame; what it started is ended
// when none comes.
async function startToFirstFrame(cmd, args, env, spawnOptions = {}) {
  const started = startCollecting(cmd, args, env, spawnOptions);
  try {
    await untilFirstFrame(started);
  } catch (e) {
    // A detached one leads a process group of its own (a bus with the app).
    const { pid } = started.child;
    try {
      process.kill(spawnOptions.detached ? -pid : pid, "SIGKILL");
    } catch {
      // already gone
    }
    throw e;
  }
  return started;
}

// Runs one launch of the app to its end, through spawnApp so that a death shows its backtrace
// (`via` as there). Resolves to its exit code, the signal the app died from (null when it
// exited) and what it printed; one that has not ended within 60 s is killed and fails.
async function launchToEnd(args, env, { via } = {}) {
  // Detached: a hung one is killed with what it started (a bus of its own).
  const child = spawnApp(args, { env, stdio: ["ignore", "pipe", "pipe"], detached: true, via });
  const out = { stdout: "", stderr: "" };
  child.stdout.on("data", (d) => (out.stdout += d));
  child.stderr.on("data", (d) => (out.stderr += d));
  let closed = false;
  child.once("close", () => (closed = true));
  try {
    await until(() => closed, () => `the launch to end (it wrote: ${out.stderr})`, 60000);
  } catch (e) {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
    throw e;
  }
  const end = await child.ended;
  return { code: child.exitCode, signal: end?.signal ?? child.signalCode, ...out };
}

const exitOf = (child) => new Promise((r) => (ended(child) ? r(child.exitCode) : child.once("exit", (code) => r(code))));

// The children of `pid` whose command name begins with `prefix`.
function childrenOf(pid, prefix) {
  const found = [];
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "latin1");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid && comm.startsWith(prefix)) found.push(Number(d));
    } catch {
      // gone
    }
  }
  return found;
}

// Whether signal `sig` waits, undelivered, for process `pid` (a stopped one keeps it).
function signalPending(pid, sig) {
  const status = readFileSync(`/proc/${pid}/status`, "latin1");
  const mask = (name) => BigInt("0x" + new RegExp(`${name}:\\s*([0-9a-f]+)`).exec(status)[1]);
  return ((mask("ShdPnd") | mask("SigPnd")) & (1n << BigInt(sig - 1))) !== 0n;
}

// Whether `name` has an owner on the session bus of `env`.
function nameOwned(env, name) {
  const args = ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name];
  return runProgram(args, { env }).includes("true");
}

describe("links, windows and app commands", () => {
  let app;
  let openerLog;
  before(async () => {
    ({ app, openerLog } = await launchWithOpenerLog());
    await inWindow("main");
  });
  after(async () => app?.stop());

  const inWindow = (label) => switchToWindow(app.session, label);

  // A second launch's exit code.
  const secondLaunch = async (args, extraEnv = {}) => (await launchToEnd(args, { ...app.env, ...extraEnv })).code;
  // A second launch's exit code and what it printed.
  const secondLaunchOutput = (args) => launchToEnd(args, app.env);

  const x = (...args) => execFileSync(args[0], args.slice(1), { env: app.env, encoding: "utf8" }).trim();
  // The X window of the window titled `title` ("Brindlemark Lab" for the main window).
  const windowId = (title) =>
    x("xdotool", "search", "--onlyvisible", "--class", "Brindlemark")
      .split("\n")
      .find((w) => w !== "" && x("xdotool", "getwindowname", w) === title) ?? null;

  // Opens a raw connection to the app's session bus.
  function busSocket() {
    const m = /unix:(path|abstract)=([^,]+)/.exec(app.env.DBUS_SESSION_BUS_ADDRESS);
    const socket = net.connect(m[1] === "abstract" ? "\0" + m[2] : m[2]);
    socket.on("error", () => {});
    return new Promise((resolve) => socket.once("connect", () => resolve(socket)));
  }

  const visible = async (label) =>
    (await invokeInPage(app.session, "plugin:window|is_visible", { label })).value;

  test("a second launch hands over: sign-in links reach the page, a bare launch shows the window", async () => {
    await inWindow("main");
    // This instance was launched without links; later hand-overs do not change its own.
    assert.deepEqual(await invokeInPage(app.session, "plugin:deep-link|get_current", {}), { ok: true, value: null });
    await app.session.execute(`window.__links = [];
      window.__BML__.listen('deep-link:auth', (p) => window.__links.push(p));`);
    // A launch that brings the window forward says so where it was started; one whose only
    // link changes nothing says nothing.
    const told = "Brindlemark Lab is already running; its window was brought to the front.\n";
    for (const [args, says] of [
      [["brindlemark://auth?code=abc"], told],
      [["brindlemark://auth?error=access_denied&error_description=User+cancelled", "brindlemark://callback/oauth?code=a&code=b%21"], told],
      [["brindlemark://settings"], ""],
    ]) {
      const launched = await secondLaunchOutput(args);
      assert.equal(launched.code, 0, launched.stderr);
      assert.equal(launched.stdout, says, args.join(" "));
    }
    await app.session.waitFor("return window.__links.length >= 3");
    await sleep(200);
    assert.deepEqual(await app.session.execute("return window.__links"), [
      { code: "abc", error: null },
      { code: null, error: "User cancelled" },
      { code: "b!", error: null },
    ]);

    await invokeInPage(app.session, "plugin:window|hide", { label: "main" });
    assert.equal(await visible("main"), false);
    const bare = await secondLaunchOutput([]);
    assert.equal(bare.code, 0, bare.stderr);
    assert.equal(bare.stdout, told);
    await app.session.waitFor(`return new Promise(r => window.__BML__.invoke('plugin:window|is_visible', {label: 'main'}).then(r))`);
  });

  // Node passes arguments as UTF-8; bash's $'...' gives the raw bytes.
  const secondLaunchWithBytes = async (shellWords) =>
    (await launchToEnd([], app.env, { via: ["bash", "-c", `exec "$@" ${shellWords}`, "bash"] })).code;

  test("a second launch's link that is not UTF-8 is refused; its other links and later launches still work", async () => {
    await inWindow("main");
    await app.session.execute(`window.__bytes = [];
      window.__BML__.listen('deep-link:auth', (p) => window.__bytes.push(p));`);
    assert.equal(await secondLaunchWithBytes(`$'brindlemark://auth?code=\\xff' 'brindlemark://auth?code=beside'`), 0);
    assert.equal(await secondLaunchWithBytes(`$'brindlemark://auth?code=\\xc3'`), 0);
    assert.equal(await secondLaunch(["brindlemark://auth?code=after"]), 0);
    await app.session.waitFor("return window.__bytes.length >= 2");
    await sleep(300);
    assert.deepEqual(await app.session.execute("return window.__bytes"), [
      { code: "beside", error: null },
      { code: "after", error: null },
    ]);
  });

  test("links the desktop opens through the bus take the deep-link path; an activation shows the window", async () => {
    await inWindow("main");
    await app.session.execute(`window.__opened = [];
      window.__BML__.listen('deep-link:auth', (p) => window.__opened.push(p));`);
    const id = app.env.BML_TEST_APP_ID;
    const call = (method, ...args) =>
      x("gdbus", "call", "--session", "--dest", id, "--object-path", "/" + id.replaceAll(".", "/"), "--method", `org.freedesktop.Application.${method}`, ...args);
    call("Open", "['brindlemark://auth?code=opened', 'brindlemark://settings']", "{'desktop-startup-id': <'bml-e2e-open-3'>}");
    // A batch with one URL that does not parse is dropped whole.
    call("Open", "['brindlemark://auth?code=dropped', 'no url']", "{}");
    call("Open", "['https://example.org/auth?code=other']", "{}");
    await app.session.waitFor("return window.__opened.length >= 1");
    await sleep(300);
    assert.deepEqual(await app.session.execute("return window.__opened"), [{ code: "opened", error: null }]);
    assert.equal(x("xprop", "-id", windowId("Brindlemark Lab"), "_NET_STARTUP_ID"), '_NET_STARTUP_ID(UTF8_STRING) = "bml-e2e-open-3"');

    await invokeInPage(app.session, "plugin:window|hide", { label: "main" });
    assert.equal(await visible("main"), false);
    call("Activate", "{}");
    await app.session.waitFor(`return new Promise(r => window.__BML__.invoke('plugin:window|is_visible', {label: 'main'}).then(r))`);
  });

  test("clients that stall on the bus or drip bytes cannot hold up a second launch", async () => {
    await inWindow("main");
    await app.session.execute(`window.__held = [];
      window.__BML__.listen('deep-link:auth', (p) => window.__held.push(p));`);
    // One sits silent; one drips its authentication a byte at a time; one authenticates and
    // then drips a message that promises a large body.
    const silent = await busSocket();
    const dripAuth = await busSocket();
    dripAuth.write("\0");
    const auth = "AUTH EXTERNAL " + Buffer.from(String(process.getuid())).toString("hex") + "\r\n";
    const dripMessage = await busSocket();
    dripMessage.write("\0" + auth);
    await new Promise((r) => dripMessage.once("data", r));
    dripMessage.write("BEGIN\r\n");
    const header = Buffer.alloc(16);
    header.write("l", 0);
    header[1] = 1;
    header[3] = 1;
    header.writeUInt32LE(1 << 20, 4);
    header.writeUInt32LE(1, 8);
    header.writeUInt32LE(200, 12);
    let i = 0;
    const timer = setInterval(() => {
      dripAuth.write(auth[i % auth.length]);
      dripMessage.write(header.subarray(i % 16, (i % 16) + 1));
      i++;
    }, 20);
    try {
      // A launch held up past the hand-over limit would end with code 1 and the reason.
      for (let n = 0; n < 3; n++) {
        const launched = await secondLaunchOutput([`brindlemark://auth?code=held${n}`]);
        assert.equal(launched.code, 0, launched.stderr);
      }
      await app.session.waitFor("return window.__held.length >= 3");
      assert.deepEqual(await app.session.execute("return window.__held"), [
        { code: "held0", error: null },
        { code: "held1", error: null },
        { code: "held2", error: null },
      ]);
    } finally {
      clearInterval(timer);
      for (const s of [silent, dripAuth, dripMessage]) s.destroy();
    }
  });

  test("the launch's startup id goes to the main window, which takes the focus", async () => {
    await invokeInPage(app.session, "plugin:window|show", { label: "assistant" });
    await invokeInPage(app.session, "plugin:window|set_focus", { label: "assistant" });
    const assistant = windowId("Brindlemark — Assistant");
    const focused = () => x("xdotool", "getwindowfocus", "-f");
    await until(() => focused() === assistant, () => `the overlay to take the focus (it is on ${focused()})`, 5000);
    assert.equal(focused(), assistant);
    for (const [args, id] of [[[], "bml-e2e-bare-1"], [["brindlemark://auth?code=focus"], "bml-e2e-link-2"]]) {
      await invokeInPage(app.session, "plugin:window|set_focus", { label: "assistant" });
      assert.equal(await secondLaunch(args, { DESKTOP_STARTUP_ID: id }), 0);
      const main = windowId("Brindlemark Lab");
      await until(() => focused() === main, () => `the main window to take the focus (it is on ${focused()})`, 10000);
      assert.equal(focused(), main);
      assert.equal(x("xprop", "-id", main, "_NET_STARTUP_ID"), `_NET_STARTUP_ID(UTF8_STRING) = "${id}"`);
    }
    await invokeInPage(app.session, "plugin:window|hide", { label: "assistant" });
  });

  test("a command line longer than 64 KiB is refused with the reason, and the next launch is taken", async () => {
    const refused = await secondLaunchOutput(["brindlemark://auth?code=" + "x".repeat(70 * 1024)]);
    assert.equal(refused.code, 1);
    assert.match(refused.stderr, /refused this launch: its command line is longer than 65536 bytes/);
    assert.equal((await secondLaunchOutput([])).code, 0);
  });

  test("a launch the running instance leaves unanswered ends with the reason", async () => {
    const pid = Number(x("xdotool", "getwindowpid", windowId("Brindlemark Lab")));
    process.kill(pid, "SIGSTOP");
    try {
      const launched = await secondLaunchOutput(["brindlemark://auth?code=lost"]);
      assert.equal(launched.code, 1);
      assert.match(launched.stderr, /did not answer within 10 s; this launch was not handed over/);
    } finally {
      process.kill(pid, "SIGCONT");
    }
  });

  test("without a session bus it starts as a lone instance and says so once", async () => {
    // No bus named at all, and a named one that is not there.
    for (const address of [undefined, "unix:path=/nonexistent/bml-no-bus"]) {
      const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
      const env = { ...process.env, ...isolatedEnv(root), BML_BENCH_FIRST_FRAME: "1" };
      delete env.DBUS_SESSION_BUS_ADDRESS;
      if (address) env.DBUS_SESSION_BUS_ADDRESS = address;
      const { child, out } = await startToFirstFrame(appBinaryPath(), [], env);
      try {
        assert.match(out.stdout, /firstFrameAt/, out.stderr);
        assert.equal(out.stderr.match(/no session bus/g)?.length, 1, out.stderr);
        assert.match(out.stderr, address ? /no session bus \(.+\); running as a lone instance/ : /no session bus \(DBUS_SESSION_BUS_ADDRESS is not set and there is no \$XDG_RUNTIME_DIR\/bus\); running as a lone instance/);

        // A second launch on the same data cannot be handed over: it says why and fails,
        // and the first one keeps running. It never claims to run as a lone instance itself.
        const second = await launchToEnd([], env);
        assert.notEqual(second.code, 0, second.stderr);
        assert.equal(second.signal, null, second.stderr);
        assert.match(second.stderr, /Brindlemark Lab is already running with the data in .+\. Without a session bus \(.+\) this launch cannot hand over to it and ends here; use the running window/);
        assert.doesNotMatch(second.stderr, /running as a lone instance/);
        assert.doesNotMatch(second.stdout, /firstFrameAt/);
        assert.equal(child.exitCode, null);
      } finally {
        child.kill("SIGTERM");
        await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      }
    }
  });

  test("launches on different session buses, or one on none, never share the data", async () => {
    // Each launch on a bus gets a session bus of its own (two logins, a desktop and an SSH
    // session); "none" has none at all.
    const onBus = (bus) => (bus ? ["dbus-run-session", "--"] : []);
    for (const [first, second] of [
      [true, true],
      [false, true],
      [true, false],
    ]) {
      const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
      const env = { ...process.env, ...isolatedEnv(root), BML_BENCH_FIRST_FRAME: "1", BML_TEST_APP_ID: `app.brindlemark.lab.e2e${process.pid}.buses` };
      delete env.DBUS_SESSION_BUS_ADDRESS;
      const [cmd, ...args] = [...onBus(first), appBinaryPath()];
      const { child, out } = await startToFirstFrame(cmd, args, env, { detached: true });
      try {
        assert.match(out.stdout, /firstFrameAt/, out.stderr);

        const later = await launchToEnd([], env, { via: onBus(second) });
        const why = second ? /It is not on this launch's session bus, so this launch cannot hand over to it and ends here; use the running window/ : /Without a session bus \(.+\) this launch cannot hand over to it and ends here; use the running window/;
        assert.equal(later.code, 1, `${first} ${second}: ${later.stderr}`);
        assert.match(later.stderr, /Brindlemark Lab is already running with the data in .+\./);
        assert.match(later.stderr, why);
        assert.doesNotMatch(later.stderr, /running as a lone instance/);
        assert.doesNotMatch(later.stdout, /firstFrameAt/);
        assert.equal(child.exitCode, null);
      } finally {
        // The whole group: dbus-run-session and its bus with the app.
        process.kill(-child.pid, "SIGTERM");
        await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      }
    }
  });

  test("a launch while the instance on its bus is quitting waits for it, or says it is still quitting", async () => {
    // An instance gives its bus name up as it starts to quit and its data last. Here the first
    // one is held in between: one of its web processes is stopped, so its exit waits for it,
    // and once it has asked its helpers to end it is stopped too. A second launch on the same
    // bus then becomes the primary instance there while the data are still held.
    for (const resumed of [true, false]) {
      const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
      const bus = await startSessionBus(path.join(root, "bus"));
      const appId = `app.brindlemark.lab.e2e${process.pid}.quitting`;
      const env = { ...process.env, ...isolatedEnv(root), ...bus.env, BML_BENCH_FIRST_FRAME: "1", BML_TEST_APP_ID: appId };
      const first = await startToFirstFrame(appBinaryPath(), [], env);
      let second = null;
      let helper = null;
      try {
        assert.match(first.out.stdout, /firstFrameAt/, first.out.stderr);
        [helper] = childrenOf(first.child.pid, "WebKit");
        assert.ok(helper, "no web process");
        process.kill(helper, "SIGSTOP");
        first.child.kill("SIGTERM");
        await until(() => signalPending(helper, 15), "the quitting instance to end its helpers", 20000, 5);
        process.kill(first.child.pid, "SIGSTOP");
        assert.equal(nameOwned(env, appId), false);

        second = startCollecting(appBinaryPath(), [], env);
        if (resumed) {
          // Once the second launch is the primary one, the first one goes on to its end.
          await until(() => nameOwned(env, appId) || second.child.exitCode !== null, "the second launch to own the name");
          process.kill(first.child.pid, "SIGCONT");
          await untilFirstFrame(second);
          assert.match(second.out.stdout, /firstFrameAt/, second.out.stderr);
          assert.doesNotMatch(second.out.stderr, /already running|still quitting/);
        } else {
          assert.equal(await exitOf(second.child), 1, second.out.stderr);
          assert.match(second.out.stderr, /Brindlemark Lab is still quitting with the data in .+ and did not finish within 5 s, so this launch ends here; start it again once it has quit\./);
          assert.doesNotMatch(second.out.stderr, /session bus/);
          assert.doesNotMatch(second.out.stdout, /firstFrameAt/);
        }
      } finally {
        // The helper goes on to the end its instance asked of it; stopped, it would outlive the
        // test and hold the test's pipes open.
        for (const pid of [first.child.pid, helper]) {
          try {
            if (pid) process.kill(pid, "SIGCONT");
          } catch {
            // already gone
          }
        }
        await exitOf(first.child);
        if (second) {
          second.child.kill("SIGTERM");
          await exitOf(second.child);
        }
        await bus.stop();
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      }
    }
  });

  test("a first launch with a link that is not UTF-8 refuses it, says so and runs on", async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
    const env = { ...process.env, ...isolatedEnv(root), BML_BENCH_FIRST_FRAME: "1", BML_TEST_APP_ID: `app.brindlemark.lab.e2e${process.pid}.bytes` };
    const { child, out } = await startToFirstFrame("bash", ["-c", `exec "$0" $'brindlemark://auth?code=\\xff'`, appBinaryPath()], env);
    try {
      assert.match(out.stdout, /firstFrameAt/, out.stderr);
      // Past the point where the first launch's own links are delivered.
      await sleep(1000);
      assert.equal(child.exitCode, null, out.stderr);
      assert.match(out.stderr, /refused 1 link that is not valid UTF-8/);
      assert.doesNotMatch(out.stderr, /code=/);
      child.kill("SIGTERM");
      const code = await new Promise((r) => (child.exitCode !== null ? r(child.exitCode) : child.once("exit", r)));
      assert.equal(code, 0, out.stderr);
    } finally {
      if (child.exitCode === null) child.kill("SIGKILL");
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    }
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
        ["browser_navigate", { url: "file:///etc/passwd" }, 'invalid input: unsupported url scheme "file:": the browser opens http and https addresses'],
      ]) {
        assert.equal((await invokeInPage(app.session, command, args)).error?.message, message);
      }
      assert.ok((await invokeInPage(app.session, "browser_open", { url })).ok);
      await until(() => reports.length >= 1, "the outside page's report", 15000);
      assert.deepEqual(reports, ["undefined,undefined"]);
      assert.deepEqual(await invokeInPage(app.session, "browser_set_visible", { visible: false }), { ok: true, value: null });
      assert.ok((await invokeInPage(app.session, "browser_navigate", { url: url + "?again" })).ok);
      await until(() => reports.length >= 2, "the outside page's second report", 15000);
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
      let title = "";
      const saidSaved = async () => {
        title = (await invokeInPage(app.session, "plugin:window|title", { label: "inapp_browser" })).value;
        return title.startsWith("Saved");
      };
      await until(saidSaved, () => `the browser's title to say the file was saved (it is "${title}")`, 15000, 100);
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
