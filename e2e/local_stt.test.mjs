// Whole-application test of the local speech-to-text commands through the page's bridge: a
// model downloaded from a loopback stand-in, the whisper-style stand-in program started as the
// server, a chunk transcribed through it, its log read, the server stopped. Then the Settings
// panel does the same: a model from the stand-in model repository, the stand-in program as the
// engine, "Download & start" to a running server that transcribes, and "Stop".
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { appBinaryPath, invokeInPage, launchApp, switchToWindow, until } from "./lib/app.mjs";
import { STAND_IN_PORT } from "./lib/ai-stand-in.mjs";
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
    // On the port the test build's pages take the model repository from.
    const repo = "/model-repo/ggerganov/whisper.cpp";
    stub = await startStubServer(
      root,
      {
        routes: [
          {
            method: "GET",
            path: "/models/ggml-e2e.bin",
            responses: [{ status: 200, body: "mode=serve\ntext=  hello from the stand-in\n" }],
          },
          {
            method: "GET",
            path: "/model-repo/api/models/ggerganov/whisper.cpp/tree/main",
            responses: [
              {
                status: 200,
                headers: { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" },
                body: JSON.stringify([
                  { type: "file", path: "README.md", size: 100 },
                  // The body's size: the download holds the model to it.
                  { type: "file", path: "ggml-panel-e2e.bin", size: 40 },
                ]),
              },
            ],
          },
          {
            method: "GET",
            path: `${repo}/resolve/main/ggml-panel-e2e.bin`,
            responses: [{ status: 200, body: "mode=serve\ntext=heard through the panel\n" }],
          },
        ],
      },
      { port: STAND_IN_PORT },
    );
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
    await until(async () => (await invoke("local_stt_ping", { baseUrl })).value === true, "the server to answer its ping", 10000, 100);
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

  test("the Settings panel downloads the model, starts the server, transcribes through it and stops it", async () => {
    const s = app.session;
    const HELPERS = `
      const byText = (sel, text) => [...document.querySelectorAll(sel)].find((e) => e.textContent.trim() === text) ?? null;
      const phase = () => document.querySelector('[data-slot=local-stt-phase]')?.textContent ?? '';`;
    await s.execute("location.hash = '#/settings'");
    await s.waitFor(`return document.querySelector('[role=switch][aria-label="Local transcription (offline)"]') !== null`);
    await s.execute(`document.querySelector('[role=switch][aria-label="Local transcription (offline)"]').click()`);
    // The listing of the stand-in repository replaces the built-in model list.
    await s.waitFor("return [...(document.getElementById('local-stt-model')?.options ?? [])].map((o) => o.value).join('|') === 'ggml-panel-e2e.bin'", { timeoutMs: 10000 });
    await s.execute(`const sel = document.getElementById('local-stt-model');
      sel.value = 'ggml-panel-e2e.bin'; sel.dispatchEvent(new Event('change', { bubbles: true }));`);
    // The installed engine: the stand-in program, given as the engine path.
    await s.execute(HELPERS + "byText('button', 'Advanced').click();");
    await s.waitFor("return document.getElementById('local-stt-engine-path') !== null");
    await s.execute(
      `const input = document.getElementById('local-stt-engine-path');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
      [standIn],
    );
    await s.execute(HELPERS + "byText('button', 'Save path').click();");
    await s.waitFor(`return window.__BML_TEST__.useSettingsStore.getState().localSttEnginePath === ${JSON.stringify(standIn)}`);

    await s.waitFor(HELPERS + "const b = byText('button', 'Download & start'); if (!b || b.disabled) return false; b.click(); return true;");
    await s.waitFor(HELPERS + "return /^Running on port \\d+ ✓$/.test(phase()) || /Server exited|failed|error/i.test(phase());", { timeoutMs: 20000 });
    const shown = await s.execute(HELPERS + "return { phase: phase(), running: byText('span', 'Running') !== null };");
    const port = Number(/port (\d+)/.exec(shown.phase)?.[1]);
    assert.deepEqual(shown, { phase: `Running on port ${port} ✓`, running: true });

    const all = (await invoke("settings_all")).value;
    assert.equal(all["ai.stt.localBaseUrl"], `http://127.0.0.1:${port}`);
    assert.equal(all["ai.stt.enginePath"], standIn);
    assert.match(all["ai.stt.modelPath"], /\/stt\/ggml-panel-e2e\.bin$/);
    const requests = await stub.requests();
    assert.ok(requests.some((r) => r.path === "/model-repo/ggerganov/whisper.cpp/resolve/main/ggml-panel-e2e.bin"), JSON.stringify(requests));

    // A chunk sent to the address the panel stored reaches that server.
    const text = await invoke("local_stt_transcribe", { baseUrl: all["ai.stt.localBaseUrl"], wavBase64: wav(), language: null });
    assert.deepEqual(text, { ok: true, value: "heard through the panel" });

    await s.execute(HELPERS + "byText('button', 'Stop').click();");
    await s.waitFor(HELPERS + "return phase() === 'Server stopped.' && byText('span', 'Stopped') !== null;");
    assert.deepEqual(await invoke("local_stt_status"), { ok: true, value: false });
  });

  test("the server does not outlive the app", async () => {
    const started = await invoke("local_stt_autostart", { enginePath: standIn, modelPath });
    assert.equal(started.ok, true, JSON.stringify(started));
    const [server] = pidsWith(modelPath);
    assert.ok(server, "no server process");
    process.kill(parentOf(server), "SIGTERM");  // the app's orderly exit, as the tray's Quit
    await until(() => !existsSync(`/proc/${server}`) || !pidsWith(modelPath).includes(server), "the server to end with the app", 30000);
    assert.equal(pidsWith(modelPath).includes(server), false, "the server survived the app");
  });
});
