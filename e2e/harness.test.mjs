// The whole-app harness itself: what a test shows when a program it runs cannot start, how its
// waits keep time, and what it shows when the application dies from a signal: a real fault,
// also after the code runner has run a program, or a signal sent from outside.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { invokeInPage, isolatedEnv, launchApp, spawnApp, switchToWindow, until, untilPrinted } from "./lib/app.mjs";
import { runProgram } from "./lib/programs.mjs";

describe("programs the tests run", () => {
  const cases = [
    { args: ["bml-no-such-program", "-v"], fails: /^bml-no-such-program could not be started: .*ENOENT.*not installed/ },
    { args: ["sh", "-c", "echo no table >&2; exit 3"], fails: /^sh -c .* exited with 3: no table$/ },
    { args: ["sh", "-c", "kill -TERM $$"], fails: /^sh -c .* was killed by SIGTERM/ },
    { args: ["sh", "-c", "cat; echo done"], input: "in\n", out: "in\ndone\n" },
  ];
  for (const { args, input, fails, out } of cases) {
    test(args.join(" "), () => {
      if (fails) assert.throws(() => runProgram(args, { input }), (e) => fails.test(e.message));
      else assert.equal(runProgram(args, { input }), out);
    });
  }
});

describe("the shared wait", () => {
  test("a step of the wall clock does not end it early", async () => {
    const wallClock = Date.now;
    let asked = 0;
    try {
      const got = await until(() => {
        // After the first question the wall clock steps 40 s ahead, as a time service may.
        if (++asked === 1) Date.now = () => wallClock() + 40000;
        return asked === 3 && "the third answer";
      }, "the third answer", 30000, 10);
      assert.equal(got, "the third answer");
    } finally {
      Date.now = wallClock;
    }
  });

  // A started helper's first line: taken when it comes, and a helper that ends or stays silent
  // fails the wait within its limit (and is ended) instead of holding the file.
  const helpers = [
    { script: "echo ready; exec sleep 600", got: "ready" },
    { script: "printf 're'; sleep 0.2; echo ady; exec sleep 600", got: "ready" },
    { script: "echo ready; exit 0", got: "ready" },
    { script: "echo not yet; exit 4", fails: /^the helper exited \(4\) before it was ready: "not yet\\n"$/ },
    { script: "exec sleep 600", fails: /^timed out waiting for the helper to be ready \(it printed ""\)$/, killed: true },
  ];
  for (const { script, got, fails, killed } of helpers) {
    test(`untilPrinted: ${script}`, async () => {
      const child = spawn("sh", ["-c", script], { stdio: ["ignore", "pipe", "ignore"] });
      const exited = new Promise((r) => child.once("exit", (code, signal) => r(signal ?? code)));
      try {
        const wait = untilPrinted(child, /^(ready)\n/, "the helper", 2000);
        if (fails) await assert.rejects(wait, (e) => fails.test(e.message));
        else assert.equal((await wait)[1], got);
        if (killed) assert.equal(await exited, "SIGKILL");
      } finally {
        child.kill("SIGKILL");
        await exited;
      }
    });
  }
});

describe("an application that dies from a signal", () => {
  // A frame of the application's own code, with its source line (the test build has line tables).
  const appFrame = /^#\d+ .* at \S*src\/\S+\.(cpp|h):\d+$/m;
  // A real fault, as the crash in the JavaScript engine was: gdb makes the main thread call
  // address 0 (its return address pushed as a call would, so the stack unwinds from there). A
  // SIGSEGV sent with kill would not do: the engine's handler takes it, finds no fault of its own,
  // and the app goes on.
  const fault = (pid) =>
    runProgram(["gdb", "-batch", "-nx", "-p", String(pid), "-ex", "handle SIGSEGV nostop noprint pass",
      "-ex", "set $sp = $sp - 8", "-ex", "set *(long *)$sp = $pc", "-ex", "set $pc = 0", "-ex", "continue"]);
  // The code runner's sandbox starts from a child that shares the app's memory and, under root,
  // takes another user id there; the app must still leave a core file afterwards.
  const runCode = async (app) => {
    await switchToWindow(app.session, "main");
    const run = await invokeInPage(app.session, "run_python", { code: "print(6 * 7)", stdin: null, timeoutMs: null });
    assert.equal(run.value?.stdout, "42\n", JSON.stringify(run));
  };
  const cases = [
    { signal: "SIGSEGV", core: true, end: fault },
    { signal: "SIGSEGV", core: true, before: runCode, end: fault, after: " after a sandboxed code run" },
    { signal: "SIGABRT", core: true, end: (pid) => process.kill(pid, "SIGABRT") },
    { signal: "SIGKILL", core: false, end: (pid) => process.kill(pid, "SIGKILL") },
  ];
  for (const { signal, core, before, end, after = "" } of cases) {
    test(`${signal}${after}: the failure names it${core ? " and shows the backtrace of its core" : ""}`, async () => {
      const app = await launchApp({ args: ["--automation"] });
      let stopped = false;
      try {
        const { pid } = app;
        await before?.(app);
        end(pid);
        const named = (e) => {
          assert.match(e.message, new RegExp(`The application \\(pid ${pid}\\) died from ${signal}; `));
          if (core) {
            assert.match(e.message, /core file: \S+/);
            assert.match(e.message, new RegExp(`Its backtrace \\(gdb\\):\nProgram terminated with signal ${signal}, .*\n#0 `));
            assert.match(e.message, appFrame);
          } else {
            assert.match(e.message, /no core file: this signal leaves no core file/);
          }
          return true;
        };
        // The next command fails at once, and says why, rather than waiting out its time.
        await assert.rejects(app.session.waitFor("return false", { timeoutMs: 600000 }), named);
        stopped = true;
        await assert.rejects(app.stop(), named);
      } finally {
        if (!stopped) await app.stop().catch(() => {});
        rmSync(app.root, { recursive: true, force: true });
      }
    });
  }

  // A test that starts the executable itself (a second launch, a window test) is told the same.
  test("SIGSEGV of an app the test started itself: its end and backtrace are reported", async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
    const env = { ...process.env, ...isolatedEnv(root), BML_BENCH_FIRST_FRAME: "1", BML_TEST_APP_ID: `app.brindlemark.lab.e2e${process.pid}.own` };
    const child = spawnApp([], { env, stdio: ["ignore", "pipe", "ignore"] });
    try {
      let out = "";
      child.stdout.on("data", (d) => (out += d));
      await until(() => out.includes("firstFrameAt") || child.exitCode !== null, "the first frame");
      const pid = await child.appPid();
      fault(pid);
      const end = await child.ended;
      assert.equal(child.exitCode, 128 + 11);
      assert.match(end.text, new RegExp(`The application \\(pid ${pid}\\) died from SIGSEGV; core file: \\S+`));
      assert.match(end.text, appFrame);
    } finally {
      if (child.exitCode === null) child.kill("SIGKILL");
      await child.ended;
      rmSync(child.endDir, { recursive: true, force: true });
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    }
  });
});
