// Whole-application test of the local speech-to-text commands through the page's bridge: a
// model downloaded from a loopback stand-in, the whisper-style stand-in program started as the
// server, a chunk transcribed through it, its log read, the server stopped.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { appBinaryPath, invokeInPage, launchApp, switchToWindow } from "./lib/app.mjs";
import { startStubServer } from "./lib/stub-http-server.mjs";

const standIn = path.join(path.dirname(appBinaryPath()), "tests/peers/bml_whisper_stand_in");

// Pids of the live processes whose command line holds `text`.
function pidsWith(text) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      if (stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")) continue;
      if (readFileSync(`/proc/${name}/cmdline`, "utf8").includes(text)) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

// A 0.1 s 16 kHz mono PCM16 WAV of silence.
function wav() {
  const samples = 1600;
  const b = Buffer.alloc(44 + samples * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + samples * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24);
  b.writeUInt32LE(32000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(samples * 2, 40);
  return b.toString("base64");
}

describe("local speech-to-text server", () => {
  let app, stub, root, modelPath;
  before(async () => {
    root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-stt-"));
    stub = await startStubServer(root, {
      routes: [
        {
          method: "GET",
          path: "/models/ggml-e2e.bin",
          responses: [{ status: 200, body: "mode=serve\ntext=  hello from the stand-in\n" }],
        },
      ],
    });
    app = await launchApp({ args: ["--automation"] });
    await switchToWindow(app.session, "main");
  });
  after(async () => {
    await app?.stop();
    await stub?.stop();
    rmSync(root, { recursive: true, force: true });
  });

  const invoke = (command, args = {}) => invokeInPage(app.session, command, args);

  test("a downloaded model, a started server and a transcribed chunk", async () => {
    await app.session.execute(`window.__dl = [];
      for (const e of ['done', 'error']) {
        window.__BML__.listen('localstt:download:' + e, (p) => window.__dl.push({ e, p }));
      }`);
    assert.deepEqual(
      await invoke("local_stt_download_model", { url: `${stub.baseUrl}/models/ggml-e2e.bin`, filename: "ggml-e2e.bin" }),
      { ok: true, value: null },
    );
    await app.session.waitFor("return window.__dl.length >= 1", 10000);
    const [done] = await app.session.execute("return window.__dl");
    assert.equal(done.e, "done", JSON.stringify(done));
    assert.equal(done.p.label, "model");
    assert.match(done.p.path, /\/stt\/ggml-e2e\.bin$/);

    modelPath = done.p.path;
    const started = await invoke("local_stt_autostart", { enginePath: standIn, modelPath });
    assert.equal(started.ok, true, JSON.stringify(started));
    const baseUrl = `http://127.0.0.1:${started.value}`;
    let ready = false;
    for (let i = 0; i < 50 && !ready; i++) {
      ready = (await invoke("local_stt_ping", { baseUrl })).value === true;
      if (!ready) await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(ready, true);
    assert.deepEqual(await invoke("local_stt_status"), { ok: true, value: true });

    const text = await invoke("local_stt_transcribe", { baseUrl: `${baseUrl}/`, wavBase64: wav(), language: "en" });
    assert.deepEqual(text, { ok: true, value: "hello from the stand-in" });
    const log = await invoke("local_stt_log");
    assert.match(log.value, new RegExp(`listening on 127\\.0\\.0\\.1:${started.value}$`));

    assert.deepEqual(await invoke("local_stt_stop"), { ok: true, value: null });
    assert.deepEqual(await invoke("local_stt_status"), { ok: true, value: false });
    assert.deepEqual(await invoke("local_stt_ping", { baseUrl }), { ok: true, value: false });
  });

  test("a server program that is missing is a launch error", async () => {
    const r = await invoke("local_stt_autostart", { enginePath: "/no/such/whisper-server", modelPath: "m" });
    assert.equal(r.ok, false);
    assert.equal(r.error.code, "LAUNCH");
    assert.match(r.error.message, /Failed to start local STT server: No such file or directory/);
  });

  test("the server does not outlive the app", async () => {
    const started = await invoke("local_stt_autostart", { enginePath: standIn, modelPath });
    assert.equal(started.ok, true, JSON.stringify(started));
    const [server] = pidsWith(modelPath);
    assert.ok(server, "no server process");
    process.kill(parentOf(server), "SIGTERM");  // the app's orderly exit, as the tray's Quit
    const deadline = Date.now() + 4000;
    while (existsSync(`/proc/${server}`) && pidsWith(modelPath).includes(server) && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.equal(pidsWith(modelPath).includes(server), false, "the server survived the app");
  });
});
