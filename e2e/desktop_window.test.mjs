// Whole-application tests of the main window's Linux desktop conventions, under a real window
// manager (openbox) on the test's X server: the window carries the product name where the desktop
// shows it, Ctrl+Q quits through the orderly exit, and closing the window iconifies it to the
// task bar unless a StatusNotifier host is there to show the tray item (a stand-in watcher on
// the launch's own session bus plays one), where it hides it; without a session bus nothing the
// program starts outlives it.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { appBinaryPath, endProcessesOf, isolatedEnv, spawnApp, until, untilPrinted } from "./lib/app.mjs";
import { startSessionBus } from "./lib/keyring.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function x(...args) {
  try {
    return execFileSync(args[0], args.slice(1), { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return "";
  }
}

// What the window manager does when the close button is pressed: WM_DELETE_WINDOW.
function sendDelete(win) {
  const script = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class Msg(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", Msg), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
d = x.XOpenDisplay(None)
w = int(sys.argv[1])
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = w
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, w, 0, 0, ctypes.byref(e))
x.XFlush(d)
`;
  execFileSync("python3", ["-c", script, win]);
}

// The ICCCM state the window manager gives the window: "Normal", "Iconic", "Withdrawn", or ""
// when it has none (never managed, or unmapped and forgotten).
const wmState = (win) => /window state: (\w+)/.exec(x("xprop", "-id", win, "WM_STATE"))?.[1] ?? "";

// A launch of the app on a session bus of its own, optionally with a stand-in StatusNotifier
// watcher ("host" or "nohost") on it; with `bus` false, a launch without any session bus.
async function launch(watcher, { bus: withBus = true } = {}) {
  const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
  const bus = withBus ? await startSessionBus(path.join(root, "bus")) : { env: {}, stop: async () => {} };
  let stand_in = null;
  if (watcher) {
    stand_in = spawn(path.join(path.dirname(appBinaryPath()), "tests/peers/bml_status_watcher_stand_in"), [watcher], {
      env: { ...process.env, ...bus.env },
      stdio: ["pipe", "pipe", "inherit"],
    });
    await untilPrinted(stand_in, /^ready\n/, "the watcher stand-in");
  }
  const env = { ...process.env, ...isolatedEnv(root), ...bus.env, BML_BENCH_FIRST_FRAME: "1", BML_TEST_APP_ID: `app.brindlemark.lab.e2e${process.pid}.desk` };
  if (!withBus) delete env.DBUS_SESSION_BUS_ADDRESS;
  const child = spawnApp([], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (d) => (stdout += d));
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
  const app = {
    win: null,
    env,
    child,
    exited,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      if (stand_in) {
        stand_in.stdin.end();
        await new Promise((r) => (stand_in.exitCode !== null ? r() : stand_in.once("exit", r)));
      }
      await bus.stop();
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
  try {
    await until(() => stdout.includes("firstFrameAt") || child.exitCode !== null, "the first frame");
    assert.match(stdout, /firstFrameAt/, stderr);
    const pid = await child.appPid();
    app.win = await until(
      // The only one shown at start.
      () => x("xdotool", "search", "--onlyvisible", "--pid", String(pid)).split("\n").find((w) => w !== ""),
      "the main window",
    );
    await until(() => wmState(app.win) === "Normal", "the window manager to manage the window");
  } catch (e) {
    await app.stop();
    throw e;
  }
  return app;
}

describe("the main window on a Linux desktop", () => {
  let wm;
  before(async () => {
    wm = spawn("openbox", [], { stdio: ["ignore", "ignore", "inherit"] });
    await until(() => wm.exitCode !== null || x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").includes("window id"), "the window manager");
    assert.equal(wm.exitCode, null, "openbox did not start");
  });
  after(() => wm?.kill("SIGTERM"));

  test("the window carries the product name as its title and its class", async () => {
    const app = await launch(null);
    try {
      assert.equal(x("xprop", "-id", app.win, "WM_NAME"), 'WM_NAME(STRING) = "Brindlemark Lab"');
      assert.equal(x("xprop", "-id", app.win, "_NET_WM_NAME"), '_NET_WM_NAME(UTF8_STRING) = "Brindlemark Lab"');
      assert.equal(x("xprop", "-id", app.win, "WM_CLASS"), 'WM_CLASS(STRING) = "brindlemark", "Brindlemark Lab"');
    } finally {
      await app.stop();
    }
  });

  test("Ctrl+Q in the main window quits through the orderly exit", async () => {
    const app = await launch(null);
    try {
      execFileSync("xdotool", ["windowfocus", "--sync", app.win]);
      execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+q"]);
      const { code, signal } = await Promise.race([
        app.exited,
        sleep(20000).then(() => {
          throw new Error("Ctrl+Q did not end the program");
        }),
      ]);
      assert.equal(signal, null, app.stderr());
      assert.equal(code, 0, app.stderr());
    } finally {
      await app.stop();
    }
  });

  test("closing the window iconifies it without a tray host and hides it with one", async () => {
    for (const [watcher, expected] of [
      [null, "Iconic"],
      ["nohost", "Iconic"],
      ["host", "hidden"],
    ]) {
      const app = await launch(watcher);
      try {
        sendDelete(app.win);
        const state = await until(() => {
          const s = wmState(app.win);
          return s !== "Normal" ? s || "none" : "";
        }, `the window to leave the screen (${watcher})`);
        if (expected === "Iconic") {
          assert.equal(state, "Iconic", `${watcher}`);
        } else {
          assert.notEqual(state, "Iconic", `${watcher}`);
        }
        // Either way the program runs on.
        assert.equal(app.child.exitCode, null, app.stderr());
      } finally {
        await app.stop();
      }
    }
  });

  test("without a session bus closing still iconifies the window, and nothing the program started outlives it", async () => {
    const app = await launch(null, { bus: false });
    let left;
    try {
      sendDelete(app.win);
      const state = await until(() => {
        const s = wmState(app.win);
        return s !== "Normal" ? s || "none" : "";
      }, "the window to leave the screen");
      assert.equal(state, "Iconic");
      assert.match(app.stderr(), /no session bus/);
    } finally {
      await app.stop();
      // Its web processes end with it; a session bus (and an accessibility bus) it had made
      // GLib start would live on.
      left = await endProcessesOf(app.env.XDG_DATA_HOME);
    }
    assert.deepEqual(left, []);
  });
});
