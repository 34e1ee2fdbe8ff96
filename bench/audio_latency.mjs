// Chunk latency in the running application: how long after the 700 ms of silence that closes a
// chunk has been played into the source the chunk event reaches the page. A private PulseAudio
// daemon's pipe source is fed paced tones (1.2 s at 0.3 of full scale, then 1.5 s of silence),
// so the end of "speech" is exact; each tone gives one chunk.
// Usage (after scripts/build.sh test):
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/audio_latency.mjs [rounds]
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { invokeInPage, isolatedEnv, launchApp } from "../e2e/lib/app.mjs";
import { MIC_RATE, silence, startPulse } from "../e2e/lib/pulse.mjs";

const rounds = Number(process.argv[2] ?? 10);
const root = mkdtempSync(path.join(os.tmpdir(), "bml-bench-audio-"));
const env = isolatedEnv(path.join(root, "app"));
const pulse = await startPulse(env, root);
const app = await launchApp({
  root: path.join(root, "app"),
  args: ["--automation"],
  extraEnv: { PULSE_RUNTIME_PATH: pulse.env.PULSE_RUNTIME_PATH },
});
try {
  const s = app.session;
  await s.execute(`window.__chunks = [];
    window.__BML__.listen('stt:bench:chunk', () => window.__chunks.push(Date.now()));`);
  await invokeInPage(s, "audio_start", { runId: "bench", deviceName: "TestMic" });
  const tone = new Int16Array(Math.round(MIC_RATE * 1.2));
  for (let i = 0; i < tone.length; i++) tone[i] = Math.round(0.3 * 32767 * Math.sin((2 * Math.PI * 440 * i) / MIC_RATE));
  await pulse.play(silence(400));
  const closed = [];
  for (let r = 0; r < rounds; r++) {
    await pulse.play(tone);
    await pulse.play(silence(700));
    closed.push(Date.now());
    await pulse.play(silence(800));
  }
  await invokeInPage(s, "audio_stop", {});
  const arrived = await s.execute("return window.__chunks");
  if (arrived.length !== rounds) throw new Error(`expected ${rounds} chunks, got ${arrived.length}`);
  const lat = arrived.map((t, i) => t - closed[i]).sort((a, b) => a - b);
  const median = lat[Math.floor(lat.length / 2)];
  console.log(`chunk latency after the closing 700 ms of silence, ${rounds} chunks (ms):`);
  console.log(`  min ${lat[0]}  median ${median}  max ${lat.at(-1)}  all ${lat.join(" ")}`);
} finally {
  await app.stop();
  await pulse.stop();
  rmSync(root, { recursive: true, force: true });
}
