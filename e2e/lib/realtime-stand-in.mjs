// The real-time transcription stand-in (tests/peers/realtime_stand_in) as a child process on
// 127.0.0.1: the upgrade requests and text messages it received, and scripted sends to the
// newest connection. Ends when its standard input closes.
import { spawn } from "node:child_process";
import path from "node:path";
import { appBinaryPath } from "./app.mjs";
import { runProgram } from "./programs.mjs";
import { untilPrinted } from "./until.mjs";

export function realtimeStandInPath() {
  return path.join(path.dirname(appBinaryPath()), "tests/peers/bml_realtime_stand_in");
}

// A self-signed certificate for "localhost" in `dir`: {cert, key} file paths.
export function localhostCertificate(dir) {
  const cert = path.join(dir, "localhost.pem");
  const key = path.join(dir, "localhost.key");
  runProgram(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout", key, "-out", cert]);
  return { cert, key };
}

// Resolves to {port, env, requests, messages, send(event), stop()}; `env` points the test
// build's real-time session at it, `messages` holds the parsed JSON of every text message in
// arrival order. With `tls` ({cert, key}) it serves wss; with `refuse` it refuses every upgrade
// with 401, as a service refusing the key would.
export async function startRealtimeStandIn({ tls, refuse = false } = {}) {
  const args = [...(refuse ? ["--refuse-401"] : []), ...(tls ? ["--tls", tls.cert, tls.key] : [])];
  const child = spawn(realtimeStandInPath(), args, { stdio: ["pipe", "pipe", "inherit"] });
  const requests = [];
  const messages = [];
  let port;
  let rest = "";
  child.stdout.on("data", (d) => {
    rest += d;
    const lines = rest.split("\n");
    rest = lines.pop();
    for (const line of lines) {
      const j = JSON.parse(line);
      if (j.port !== undefined) {
        port = j.port;
      } else if (j.request) {
        requests.push(j.request);
      } else if (j.message !== undefined) {
        messages.push(JSON.parse(j.message));
      }
    }
  });
  // Its first line names the port; the reader above, called first, has taken it once the
  // whole line is in.
  await untilPrinted(child, /"port".*\n/, "the real-time stand-in");
  return {
    port,
    env: { BML_TEST_REALTIME_ENDPOINT: tls ? `wss://localhost:${port}|${tls.cert}` : `ws://127.0.0.1:${port}` },
    requests,
    messages,
    send(event) {
      child.stdin.write(`send ${JSON.stringify(event)}\n`);
    },
    stop() {
      return new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", resolve);
        child.stdin.end();
      });
    },
  };
}

// The largest sample magnitude of an append's PCM16 audio, -1 for another message.
export function appendPeak(message) {
  if (message.type !== "input_audio_buffer.append") return -1;
  const pcm = Buffer.from(message.audio, "base64");
  let peak = 0;
  for (let i = 0; i + 1 < pcm.length; i += 2) peak = Math.max(peak, Math.abs(pcm.readInt16LE(i)));
  return peak;
}
