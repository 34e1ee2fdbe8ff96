// A private PulseAudio daemon for one whole-app run: it lives in the run's own HOME and
// XDG_RUNTIME_DIR (the app started with the same environment finds it), with a pipe source
// "TestMic" (16 kHz mono s16le, fed through a FIFO) and a null sink "Speakers". It can be killed
// in mid-run and started again on the same socket and FIFO.
import { spawn, spawnSync } from "node:child_process";
import { closeSync, existsSync, openSync, readFileSync, unlinkSync, writeSync } from "node:fs";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { programFailure, runProgram } from "./programs.mjs";
import { until } from "./until.mjs";

export const MIC_RATE = 16000;

export async function startPulse(env, dir) {
  const fifo = path.join(dir, "mic.fifo");
  const pulseEnv = { ...env, PULSE_RUNTIME_PATH: path.join(env.XDG_RUNTIME_DIR, "pulse") };
  delete pulseEnv.PULSE_SERVER;
  // One daemon on the run's runtime path; started again, it takes over the same socket (the app
  // finds it where the first one was) and makes the FIFO anew.
  const launch = async () => {
    const child = spawn(
      "pulseaudio",
      [
        "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
        "--load=module-native-protocol-unix",
        `--load=module-pipe-source source_name=mic file=${fifo} format=s16le rate=16000 channels=1 source_properties=device.description=TestMic`,
        "--load=module-null-sink sink_name=spk rate=48000 channels=2 sink_properties=device.description=Speakers",
      ],
      { env: pulseEnv, stdio: ["ignore", "ignore", "pipe"] },
    );
    let log = "";
    child.stderr.on("data", (d) => (log += d));
    const up = () => {
      const args = ["pactl", "list", "short", "sources"];
      const info = spawnSync(args[0], args.slice(1), { env: pulseEnv, encoding: "utf8" });
      if (info.error) throw new Error(programFailure(args, info));
      if (child.exitCode !== null) throw new Error(`PulseAudio did not start (exit ${child.exitCode}):\n${log}`);
      return info.status === 0 && info.stdout.includes("mic") && existsSync(fifo);
    };
    try {
      await until(up, () => `PulseAudio to start:\n${log}`, 10000);
    } catch (e) {
      child.kill("SIGKILL");
      throw e;
    }
    return child;
  };
  const ended = (child) =>
    new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.once("exit", r)));
  let child = await launch();
  let running = true;
  let fd = openSync(fifo, "w");
  return {
    env: pulseEnv,
    // SIGSTOP makes it a server that accepts connections and never answers; SIGCONT resumes it.
    get pid() {
      return child.pid;
    },
    // Writes 16 kHz mono samples (an Int16Array) in 20 ms blocks at the real-time pace;
    // resolves when the last block has been written.
    async play(samples) {
      const block = MIC_RATE / 50;
      const start = performance.now();
      for (let i = 0, n = 0; i < samples.length; i += block, n++) {
        const part = samples.subarray(i, Math.min(samples.length, i + block));
        writeSync(fd, Buffer.from(part.buffer, part.byteOffset, part.byteLength));
        const wait = start + (n + 1) * 20 - performance.now();
        if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      }
    },
    // The streams recording from the server (its source outputs); asked only while it answers.
    recordings() {
      const out = runProgram(["pactl", "list", "short", "source-outputs"], { env: pulseEnv });
      return out.split("\n").filter((l) => l.trim() !== "");
    },
    // The server dies at once, as a crash ends it: every stream recording from it is lost.
    async kill() {
      child.kill("SIGKILL");
      await ended(child);
      running = false;
    },
    // A new server after kill(), with the same sources.
    async restart() {
      if (running) throw new Error("the sound server is still running");
      closeSync(fd);
      unlinkSync(fifo);
      child = await launch();
      running = true;
      fd = openSync(fifo, "w");
    },
    async stop() {
      closeSync(fd);
      child.kill("SIGKILL");
      await ended(child);
    },
  };
}

// The text spoken by espeak-ng, as 16 kHz mono samples (converted by sox), with its leading and
// trailing quiet cut off (below the capture's loudness threshold, 0.012 of full scale), so the
// silence that follows is exactly what is played after it.
export function speech(text, dir) {
  const wav = path.join(dir, "speech.wav");
  const raw = path.join(dir, "speech.raw");
  for (const [cmd, args] of [
    ["espeak-ng", ["-w", wav, text]],
    ["sox", [wav, "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", raw]],
  ]) {
    runProgram([cmd, ...args]);
  }
  const bytes = readFileSync(raw);
  const all = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 2);
  const loud = (v) => Math.abs(v) > 0.012 * 32768;
  const first = all.findIndex(loud);
  const last = all.findLastIndex(loud);
  return first < 0 ? all : all.slice(first, last + 1);
}

export function silence(ms) {
  return new Int16Array((MIC_RATE * ms) / 1000);
}
