// A private Secret Service for one whole-app run: its own session bus and an unlocked
// gnome-keyring holding its files under the run's directory, never the user's keyring.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { programFailure } from "./programs.mjs";
import { until, untilPrinted } from "./until.mjs";

const end = (child) =>
  new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", resolve);
    child.kill("SIGTERM");
  });

// A session bus of its own whose socket lives in `dir`. Resolves to {env, stop()}; `env` (the
// bus address) goes into the environment of what should use it.
export async function startSessionBus(dir, baseEnv = process.env) {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1", `--address=unix:path=${path.join(dir, "bus")}`], {
    env: baseEnv,
    stdio: ["ignore", "pipe", "ignore"],
  });
  const [, address] = await untilPrinted(bus, /^(unix:\S+)\n/m, "dbus-daemon");
  return { env: { DBUS_SESSION_BUS_ADDRESS: address }, stop: () => end(bus) };
}

// Resolves to {env, stop()}; `env` (the bus address) goes into the app's environment.
export async function startKeyring(root) {
  const home = path.join(root, "keyring");
  mkdirSync(path.join(home, "runtime"), { recursive: true, mode: 0o700 });
  const base = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, "data"), XDG_RUNTIME_DIR: path.join(home, "runtime") };
  const bus = await startSessionBus(home, base);
  const env = bus.env;
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: { ...base, ...env },
    stdio: ["pipe", "ignore", "inherit"],
  });
  keyring.stdin.end("e2e-keyring-password");
  // The daemon prints nothing in the foreground: wait for its name on the bus.
  const owned = () => {
    const args = ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"];
    const probe = spawnSync(args[0], args.slice(1), { env: { ...base, ...env }, encoding: "utf8" });
    if (probe.error) throw new Error(programFailure(args, probe));
    if (keyring.exitCode !== null) throw new Error(`gnome-keyring-daemon did not start (exit ${keyring.exitCode})`);
    return probe.stdout.includes("boolean true");
  };
  await until(owned, "gnome-keyring-daemon to own its name on the bus", 10000);
  return {
    env,
    async stop() {
      await end(keyring);
      await bus.stop();
    },
  };
}
