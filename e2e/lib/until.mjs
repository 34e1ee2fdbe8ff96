// The one wait of the whole-app tests and their helpers (app.mjs passes it on). Its deadline is
// measured by the monotonic clock: a step of the wall clock, as a time service makes, neither
// ends a wait early nor stretches it.
import { performance } from "node:perf_hooks";

// Asks `check` every `everyMs` until it gives a true value, which it resolves to; fails after
// `timeoutMs`, naming `what` it waited for (a function is called then, so that the failure can
// tell the last state seen). A `check` that throws ends the wait with its error.
export async function until(check, what, timeoutMs = 30000, everyMs = 50) {
  const deadline = performance.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (performance.now() > deadline) {
      throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    }
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

// Waits until what `child` prints on stdout matches `pattern` and resolves to the match: the
// line a started helper prints once it is ready (its port, its address, "ready"). Fails, with
// what it printed, when the child ends first or nothing matches within `timeoutMs` (it is then
// killed): a helper that never prints would otherwise hold the whole file up to the runner's
// own limit.
export async function untilPrinted(child, pattern, what, timeoutMs = 20000) {
  let out = "";
  let endedAt = null;
  const take = (d) => (out += d);
  const end = () => (endedAt = performance.now());
  child.stdout.on("data", take);
  if (child.exitCode !== null || child.signalCode !== null) end();
  else child.once("exit", end);
  try {
    return await until(
      () => {
        const m = out.match(pattern);
        if (m) return m;
        // What it printed just before its end may still be on its way.
        if (endedAt !== null && (child.stdout.readableEnded || performance.now() - endedAt > 1000)) {
          throw new Error(`${what} exited (${child.exitCode ?? child.signalCode}) before it was ready: ${JSON.stringify(out)}`);
        }
        return null;
      },
      () => `${what} to be ready (it printed ${JSON.stringify(out)})`,
      timeoutMs,
      20,
    );
  } catch (e) {
    if (endedAt === null) child.kill("SIGKILL");
    throw e;
  } finally {
    child.stdout.off("data", take);
    child.off("exit", end);
  }
}
