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
