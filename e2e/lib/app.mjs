// Starts the real executable through WebKitWebDriver with isolated XDG directories and gives
// the test a WebDriver session on the main window. Needs an X display (the test command runs
// everything under xvfb-run).
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { until, untilPrinted } from "./until.mjs";
import { Session } from "./webdriver.mjs";

export { until, untilPrinted };

const here = path.dirname(fileURLToPath(import.meta.url));
export function appBinaryPath() {
  return process.env.BML_APP_BINARY ?? path.resolve(here, "../../build/test/brindlemark");
}
export const appBinary = appBinaryPath();

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

export function isolatedEnv(root) {
  const dirs = {
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CACHE_HOME: path.join(root, "cache"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_RUNTIME_DIR: path.join(root, "runtime"),
    HOME: path.join(root, "home"),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

// The processes started with this run's data directory (the app and its web processes).
function processesOf(dataHome) {
  const mark = `XDG_DATA_HOME=${dataHome}\0`;
  const pids = [];
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d) || Number(d) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${d}/environ`, "latin1").includes(mark)) pids.push(Number(d));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

// Waits up to 5 s for the processes of this run to end (the app, once asked to, and what it
// started), then kills what is left so no run leaves processes behind. Resolves to the command
// lines of the ones it had to kill.
export async function endProcessesOf(dataHome) {
  // What is still there after the wait is killed below.
  await until(() => processesOf(dataHome).length === 0, "the run's processes to end", 5000).catch(() => {});
  const killed = [];
  for (const pid of processesOf(dataHome)) {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, "latin1").replaceAll("\0", " ").trim();
      // An ended one that is not reaped yet has no command line left, only its name.
      killed.push(cmdline || readFileSync(`/proc/${pid}/stat`, "latin1").replace(/^\d+ /, "").split(") ")[0] + ")");
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  return killed;
}

async function waitForDriver(base, child) {
  await until(async () => {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      return (await fetch(base + "/status")).ok;
    } catch {
      return false; // not listening yet
    }
  }, "WebKitWebDriver to start", 15000);
}

function killGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // already gone
  }
}

// The driver starts e2e/lib/watched-app.py, which runs the app and writes how it ended into
// `dir` (see there).
const watcher = path.join(here, "watched-app.py");

function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/s.test(readFileSync(`/proc/${pid}/stat`, "latin1"));
  } catch {
    return false;
  }
}

// The pids of the app the watcher started in `dir` and of the watcher, from the file it writes
// once the app runs; null before.
function watchedPids(dir) {
  try {
    const [app, watching] = readFileSync(path.join(dir, "pid"), "utf8").trim().split(" ").map(Number);
    return { app, watching };
  } catch {
    return null;
  }
}

// How the app started in `dir` by the watcher ended, as text for a test's failure: null while it
// runs (or before it started, or when it was killed with its watcher, as the driver ends it).
// Waits for the watcher's report, which takes gdb's reading of a core file.
export async function appEnd(dir) {
  const pids = watchedPids(dir);
  if (!pids || running(pids.app)) return null;
  const file = path.join(dir, "exit.json");
  const reported = () => existsSync(file) || !running(pids.watching);
  await until(reported, "the watcher's report", 600000, 100).catch(() => {});
  if (!existsSync(file)) return null;
  const end = JSON.parse(readFileSync(file, "utf8"));
  if (!end.signal) return { ...end, text: `The application (pid ${end.pid}) exited with status ${end.code}.` };
  const core = end.core ? `core file: ${end.core}` : `no core file: ${end.noCore}`;
  const trace = end.backtrace ? `\nIts backtrace (gdb):\n${end.backtrace}` : "";
  return { ...end, text: `The application (pid ${end.pid}) died from ${end.signal}; ${core}.${trace}` };
}

// Starts the executable itself, not through the driver (a second launch, a window test's own
// start), watched as launchApp's is: `spawn`'s options, and the child is the watcher, which
// passes on the app's exit status and the signals it is sent. When the app dies from a signal,
// how it ended (with gdb's backtrace of its core) goes to the test's output, and its report
// directory is kept. The app runs in that directory. `appPid()` resolves to the app's own pid,
// `ended` to appEnd's record once the watcher has ended; `endDir` is the report directory.
// `via`, when given, is a command to start the watcher through (a session bus of its own, a
// shell that adds arguments no JavaScript string can carry): the watcher's command line is
// appended to it, and the child is then that command.
export function spawnApp(args, { via = [], ...options } = {}) {
  const endDir = mkdtempSync(path.join(os.tmpdir(), "bml-app-end-"));
  const [command, ...rest] = [...via, watcher, endDir, appBinaryPath(), ...args];
  const child = spawn(command, rest, options);
  child.ended = new Promise((resolve) => {
    child.once("exit", async () => {
      const end = await appEnd(endDir);
      if (end?.signal) console.error(`${end.text}\nIts report is kept in ${endDir}`);
      else rmSync(endDir, { recursive: true, force: true });
      resolve(end);
    });
  });
  child.appPid = () => until(() => watchedPids(endDir)?.app, "the app's pid from its watcher");
  child.endDir = endDir;
  return child;
}

// Launches the app; returns {session, env, root, endDir, pid, stop()}. `extraEnv` reaches the
// app. The app runs on a session bus of its own (dbus-run-session) unless `extraEnv` brings one;
// `env` carries its address, so a second launch finds the first.
export async function launchApp({ extraEnv = {}, args = [], root } = {}) {
  root ??= mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
  const env = { ...process.env, ...isolatedEnv(root), BML_TEST_APP_ID: `app.brindlemark.lab.e2e${process.pid}`, ...extraEnv };
  const port = await freePort();
  const driverArgs = [`--port=${port}`, "--host=127.0.0.1"];
  const ownBus = !extraEnv.DBUS_SESSION_BUS_ADDRESS;
  // Its own process group: stop() ends the bus with the driver.
  const driver = ownBus
    ? spawn("dbus-run-session", ["--", "sh", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec WebKitWebDriver "$@"', "sh", ...driverArgs], {
        env,
        stdio: ["ignore", "pipe", "pipe"],
        detached: true,
      })
    : spawn("WebKitWebDriver", driverArgs, { env, stdio: ["ignore", "ignore", "pipe"], detached: true });
  let driverErr = "";
  driver.stderr.on("data", (d) => (driverErr += d));
  if (ownBus) {
    try {
      [, env.DBUS_SESSION_BUS_ADDRESS] = await untilPrinted(driver, /^(.*)\n/, "dbus-run-session");
    } catch (e) {
      killGroup(driver.pid, "SIGKILL");
      throw new Error(`${e.message}\n${driverErr}`);
    }
  }
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base, driver);
  const endDir = path.join(root, "app-end");
  let session;
  try {
    session = await Session.create(base, {
      "webkitgtk:browserOptions": { binary: watcher, args: [endDir, appBinaryPath(), ...args] },
    });
  } catch (e) {
    killGroup(driver.pid, "SIGKILL");
    throw new Error(`${e.message}\n${driverErr}`);
  }
  // A failing WebDriver command says how the app ended, when it did.
  session.diagnose = async () => (await appEnd(endDir))?.text ?? null;
  await session.waitFor("return document.documentElement.dataset.ready === '1'");
  // The test build's hooks load after the first render; tests use them from the start.
  await session.waitFor("return window.__BML_TEST__ !== undefined");
  return {
    session,
    env,
    root,
    endDir,
    // The app's process, as the watcher names it.
    pid: watchedPids(endDir).app,
    // Ends the app and its driver; fails when the app died from a signal before, naming it (with
    // the backtrace of its core), and then keeps the run's files.
    async stop() {
      const end = await appEnd(endDir);
      await session.close();
      const exited = new Promise((r) => (driver.exitCode !== null ? r() : driver.once("exit", r)));
      killGroup(driver.pid, "SIGTERM");
      await exited;
      await endProcessesOf(env.XDG_DATA_HOME);
      if (end?.signal) throw new Error(`${end.text}\nThe run's files are kept in ${root}`);
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
}

// Runs `window.__BML__.invoke(command, args)` in the page; resolves to
// {ok: true, value} or {ok: false, error} with the rejection as the page saw it.
export async function invokeInPage(session, command, args) {
  return session.executeAsync(
    `const [command, args, done] = arguments;
     window.__BML__.invoke(command, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: error instanceof Error ? String(error) : error }));`,
    [command, args],
  );
}

// Makes the window with the bridge label `label` ("main", "assistant") the session's current one.
export async function switchToWindow(session, label) {
  for (const h of await session.windowHandles()) {
    await session.switchToWindow(h);
    const l = await session.execute("return window.__BML__ ? window.__BML__.label : null");
    if (l === label) return;
  }
  throw new Error(`no window ${label}`);
}

// Launches the app for driving (`--automation`) with the recording opener: everything it would
// hand to the system opener is appended to `openerLog` instead.
export async function launchWithOpenerLog() {
  const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
  const openerLog = path.join(root, "opened.txt");
  const app = await launchApp({ root, args: ["--automation"], extraEnv: { BML_TEST_OPENER_LOG: openerLog } });
  return { app, openerLog };
}
