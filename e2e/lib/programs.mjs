// Runs the system programs the tests use (sqlite3, secret-tool, sox, openssl, ...). A program
// that cannot start fails the test with its name and why (most often: it is not installed, see
// scripts/packages-apt.txt) rather than with an empty status.
import { spawnSync } from "node:child_process";

// Why `r` (a spawnSync result of `args`) did not succeed, or null when it did.
export function programFailure(args, r) {
  if (r.error) {
    const missing = r.error.code === "ENOENT" ? " (not installed? scripts/packages-apt.txt lists what the tests need)" : "";
    return `${args[0]} could not be started: ${r.error.message}${missing}`;
  }
  if (r.status !== 0) {
    const how = r.signal ? `was killed by ${r.signal}` : `exited with ${r.status}`;
    return `${args.join(" ")} ${how}: ${String(r.stderr ?? "").trim()}`;
  }
  return null;
}

// Runs `args` to its end; resolves its output, throws what programFailure says. `env` is added to
// this process's environment, `input` goes to its standard input.
export function runProgram(args, { env = {}, input } = {}) {
  const r = spawnSync(args[0], args.slice(1), { env: { ...process.env, ...env }, input, encoding: "utf8" });
  const failure = programFailure(args, r);
  if (failure) throw new Error(failure);
  return r.stdout;
}
