// The whole application captures speech from a real PulseAudio source: the page starts a
// chunked run on the pipe source and receives level events, one chunk per sentence, then
// "stopped".
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { invokeInPage, isolatedEnv, launchApp } from "./lib/app.mjs";
import { silence, speech, startPulse } from "./lib/pulse.mjs";

describe("audio capture in the running application", () => {
  let root;
  let pulse;
  let app;
  before(async () => {
    root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-audio-"));
    const env = isolatedEnv(path.join(root, "app"));
    pulse = await startPulse(env, root);
    app = await launchApp({
      root: path.join(root, "app"),
      args: ["--automation"],
      extraEnv: { PULSE_RUNTIME_PATH: pulse.env.PULSE_RUNTIME_PATH },
    });
  });
  after(async () => {
    await app?.stop();
    await pulse?.stop();
    rmSync(root, { recursive: true, force: true });
  });

  test("the device lists name the pipe source and the sink monitor", async () => {
    const inputs = await invokeInPage(app.session, "audio_input_devices", {});
    assert.deepEqual(inputs, { ok: true, value: ["TestMic", "Monitor of Speakers"] });
    const outputs = await invokeInPage(app.session, "audio_output_devices", {});
    assert.deepEqual(outputs, { ok: true, value: ["Monitor of Speakers", "TestMic"] });
  });

  test("a chunked run gives levels, one chunk after the sentence, then stopped", async () => {
    const s = app.session;
    await s.execute(`window.__audio = [];
      for (const name of ['audio:e2e:level', 'stt:e2e:chunk', 'stt:e2e:error', 'stt:e2e:stopped']) {
        window.__BML__.listen(name, (p) => window.__audio.push({ name, p, keys: p && typeof p === 'object' ? Object.keys(p) : null, at: Date.now() }));
      }`);
    const started = await invokeInPage(s, "audio_start", { runId: "e2e", deviceName: "TestMic" });
    assert.deepEqual(started, { ok: true, value: null });
    const sentence = speech("Tell me about a time you led a difficult project.", root);
    await pulse.play(silence(400));
    await pulse.play(sentence);
    await pulse.play(silence(1500));
    await s.waitFor("return window.__audio.some((e) => e.name === 'stt:e2e:chunk')", { timeoutMs: 5000 });
    assert.deepEqual(await invokeInPage(s, "audio_stop", {}), { ok: true, value: null });
    const events = await s.execute("return window.__audio");
    const names = events.map((e) => e.name);
    assert.equal(names.at(-1), "stt:e2e:stopped");
    assert.ok(!names.includes("stt:e2e:error"), JSON.stringify(events.find((e) => e.name === "stt:e2e:error")));
    const chunks = events.filter((e) => e.name === "stt:e2e:chunk");
    assert.equal(chunks.length, 1);
    const at = names.indexOf("stt:e2e:chunk");
    assert.ok(names.slice(0, at).filter((n) => n === "audio:e2e:level").length >= 5);
    assert.ok(names.slice(at).includes("audio:e2e:level"), "levels go on after the chunk");
    const c = chunks[0].p;
    // The keys in their declared order, as the page sees them.
    assert.deepEqual(chunks[0].keys, ["wavBase64", "sampleRate", "startMs", "rms", "endedBy"]);
    assert.equal(c.sampleRate, 16000);
    assert.equal(c.endedBy, "silence");
    assert.ok(c.rms > 0.02 && c.rms < 0.5, String(c.rms));
    const wav = Buffer.from(c.wavBase64, "base64");
    assert.equal(wav.toString("latin1", 0, 4), "RIFF");
    assert.equal(wav.readUInt32LE(40), wav.length - 44);
    assert.ok(wav.length - 44 > sentence.length * 2 * 0.9, "the sentence is in the chunk");
  });
});
