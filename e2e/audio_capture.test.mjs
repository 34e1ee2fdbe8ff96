// The whole application captures speech from a real PulseAudio source: the page starts a
// chunked run on the pipe source and receives level events, one chunk per sentence, then
// "stopped"; a real-time run sends the speech to the stand-in service and hands the page its
// transcript.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { invokeInPage, isolatedEnv, launchApp, until as untilTrue } from "./lib/app.mjs";
import { silence, speech, startPulse } from "./lib/pulse.mjs";
import { appendPeak, localhostCertificate, startRealtimeStandIn } from "./lib/realtime-stand-in.mjs";
import { startStubServer } from "./lib/stub-http-server.mjs";

// Asked every 10 ms: the capture's events follow each other closely.
const until = (pred, what, timeoutMs = 30000) => untilTrue(pred, what, timeoutMs, 10);

describe("audio capture in the running application", () => {
  let root;
  let pulse;
  let app;
  let realtime;
  let account;
  before(async () => {
    root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-audio-"));
    const env = isolatedEnv(path.join(root, "app"));
    pulse = await startPulse(env, root);
    // Over TLS, as to the real service, trusting only the stand-in's own certificate.
    const tls = localhostCertificate(root);
    realtime = await startRealtimeStandIn({ tls });
    account = await startStubServer(root, {
      routes: [
        {
          method: "POST",
          path: "/api/llm/realtime-token",
          responses: [{ status: 200, body: { token: "rt-e2e-token", model: "gpt-4o-transcribe" } }],
        },
      ],
    });
    app = await launchApp({
      root: path.join(root, "app"),
      args: ["--automation"],
      extraEnv: {
        PULSE_RUNTIME_PATH: pulse.env.PULSE_RUNTIME_PATH,
        ...realtime.env,
      },
    });
  });
  after(async () => {
    await app?.stop();
    await realtime?.stop();
    await account?.stop();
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
    await s.waitFor("return window.__audio.some((e) => e.name === 'stt:e2e:chunk')", { timeoutMs: 30000 });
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

  test("a real-time run streams the speech to the service and gives the page its transcript in order", async () => {
    const s = app.session;
    await s.execute(`window.__rt = [];
      for (const name of ['stt:rt:transcript', 'stt:rt:error', 'stt:rt:reconnecting', 'stt:rt:stopped']) {
        window.__BML__.listen(name, (p) => window.__rt.push({ name, p }));
      }`);
    const started = await invokeInPage(s, "audio_start", {
      runId: "rt",
      mode: "realtime",
      source: "microphone",
      deviceName: "TestMic",
      realtimeBaseUrl: account.baseUrl,
      realtimeToken: "acct-e2e",
    });
    assert.deepEqual(started, { ok: true, value: null });
    await until(() => realtime.messages.length > 0, "session.update");

    const text = "Tell me about a time you led a difficult project.";
    const sentence = speech(text, root);
    await pulse.play(silence(300));
    const quietUntil = realtime.messages.length;
    const playing = pulse.play(sentence);
    // The service notices the speech from the audio it was sent, as the real one does.
    await until(() => realtime.messages.slice(quietUntil).some((m) => appendPeak(m) > 3000), "speech in an append");
    realtime.send({ type: "input_audio_buffer.speech_started", item_id: "item_1" });
    await playing;
    await pulse.play(silence(300));
    for (const event of [
      { type: "input_audio_buffer.speech_stopped", item_id: "item_1" },
      { type: "input_audio_buffer.committed", item_id: "item_1" },
      { type: "conversation.item.input_audio_transcription.delta", item_id: "item_1", delta: "Tell me about" },
      { type: "conversation.item.input_audio_transcription.delta", item_id: "item_1", delta: " a time you led" },
      { type: "conversation.item.input_audio_transcription.completed", item_id: "item_1", transcript: text },
    ]) {
      realtime.send(event);
    }
    await s.waitFor("return window.__rt.some((e) => e.name === 'stt:rt:transcript' && e.p.final)", { timeoutMs: 30000 });
    assert.deepEqual(await invokeInPage(s, "audio_stop", {}), { ok: true, value: null });
    await s.waitFor("return window.__rt.some((e) => e.name === 'stt:rt:stopped')", { timeoutMs: 30000 });

    const events = await s.execute("return window.__rt");
    assert.deepEqual(events, [
      { name: "stt:rt:transcript", p: { text: "Tell me about", itemId: "item_1", final: false } },
      { name: "stt:rt:transcript", p: { text: " a time you led", itemId: "item_1", final: false } },
      { name: "stt:rt:transcript", p: { text, itemId: "item_1", final: true } },
      { name: "stt:rt:stopped", p: null },
    ]);
    // One connection, opened with the token the account service issued.
    assert.equal(realtime.requests.length, 1);
    const [upgrade] = realtime.requests;
    assert.equal(upgrade.target, "/v1/realtime?intent=transcription");
    const auth = upgrade.headers.find(([k]) => k.toLowerCase() === "authorization");
    assert.deepEqual(auth?.[1], "Bearer rt-e2e-token");
    const [tokenRequest] = await account.requests();
    assert.equal(tokenRequest.path, "/api/llm/realtime-token");
    assert.deepEqual(tokenRequest.headers.find(([k]) => k.toLowerCase() === "authorization")?.[1], "Bearer acct-e2e");
    assert.equal(realtime.messages[0].type, "session.update");
    assert.equal(realtime.messages[0].session.audio.input.transcription.model, "gpt-4o-transcribe");
    // The sentence arrived as appends of 24 kHz PCM16.
    const ms = (m) => (Buffer.from(m.audio, "base64").length / 2 / 24000) * 1000;
    const loudMs = realtime.messages.filter((m) => appendPeak(m) > 3000).reduce((sum, m) => sum + ms(m), 0);
    const sentenceMs = (sentence.length / 16000) * 1000;
    assert.ok(loudMs > sentenceMs * 0.6 && loudMs < sentenceMs + 500, `${loudMs} ms loud of ${sentenceMs} ms of speech`);
  });

  test("a sound server that never answers leaves the window answering and the audio commands failing cleanly", async () => {
    const s = app.session;
    await s.execute(`window.__hung = [];
      for (const name of ['stt:hung:error', 'stt:hung:stopped']) {
        window.__BML__.listen(name, (p) => window.__hung.push({ name, p }));
      }`);
    process.kill(pulse.pid, "SIGSTOP");
    try {
      for (const command of ["audio_input_devices", "audio_output_devices"]) {
        const r = await invokeInPage(s, command, {});
        assert.equal(r.ok, false, JSON.stringify(r));
        assert.equal(r.error.code, "IO");
        assert.match(r.error.message, /the sound server is not answering/);
        // The window still answers its bridge at once after the failed list.
        assert.equal((await invokeInPage(s, "app_info", {})).ok, true);
      }
      // A run that is opening its device on the silent server (or has already been refused by
      // a connection queue that the server no longer empties): the stop ends it either way.
      assert.deepEqual(await invokeInPage(s, "audio_start", { runId: "hung", deviceName: "TestMic" }), { ok: true, value: null });
      assert.equal((await invokeInPage(s, "app_info", {})).ok, true);
      assert.deepEqual(await invokeInPage(s, "audio_stop", {}), { ok: true, value: null });
      let events = [];
      const stopped = async () => {
        events = await s.execute("return window.__hung");
        return events.some((e) => e.name === "stt:hung:stopped");
      };
      await untilTrue(stopped, () => `the hung run to stop: ${JSON.stringify(events)}`, 30000, 20);
      assert.equal(events.at(-1)?.name, "stt:hung:stopped", JSON.stringify(events));
      assert.ok(events.length <= 2, JSON.stringify(events));
    } finally {
      process.kill(pulse.pid, "SIGCONT");
    }
    // Back in service, the lists answer again.
    assert.deepEqual(await invokeInPage(s, "audio_input_devices", {}), { ok: true, value: ["TestMic", "Monitor of Speakers"] });
  });
});
