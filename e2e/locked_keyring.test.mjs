// Whole-application test of a locked keyring: the master key sits in a private gnome-keyring
// whose collection is locked before the app starts. The app's unlock prompts go to the
// stand-in prompter (tests/peers/stand_in_prompter), which holds each prompt until the test
// answers it: while one is up the window keeps answering, a dismissed prompt is a clear error
// that replaces nothing, and the next prompt, answered, unlocks the old key.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createCipheriv, randomBytes } from "node:crypto";
import { mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { appBinaryPath, launchApp, until, untilPrinted } from "./lib/app.mjs";
import { startKeyring } from "./lib/keyring.mjs";
import { runProgram } from "./lib/programs.mjs";

const PASSWORD = "e2e-keyring-password"; // the keyring's own, see lib/keyring.mjs
const MASTER_KEY = "0123456789abcdef0123456789abcdef"; // 32 bytes
const LOCKED = "crypto error: the Secret Service is locked: unlock the keyring and try again";

const tool = (env, args, input) => runProgram(args, { env, input });

// The prompter as a child: `prompts` counts the prompts shown, `answer()` answers the one up.
async function startPrompter(env) {
  const child = spawn(path.join(path.dirname(appBinaryPath()), "tests/peers/bml_stand_in_prompter"), [PASSWORD], {
    env: { ...process.env, ...env },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const state = { prompts: 0 };
  let out = "";
  child.stdout.on("data", (d) => {
    out += d;
    state.prompts = (out.match(/^prompt \d+$/gm) ?? []).length;
  });
  await untilPrinted(child, /^ready\n/, "the stand-in prompter");
  return {
    state,
    answer: (line) => child.stdin.write(line + "\n"),
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", resolve);
        child.stdin.end();
      }),
  };
}

// Starts a call in the page of session `s` without waiting for it; `settled()` reads its outcome.
async function startCall(s, name, command, args) {
  await s.execute(
    `const [name, command, args] = arguments;
     window.__calls = window.__calls ?? {};
     window.__BML__.invoke(command, args).then(
       (value) => (window.__calls[name] = { ok: true, value }),
       (error) => (window.__calls[name] = { ok: false, error }));`,
    [name, command, args],
  );
  return { settled: () => s.execute("return window.__calls[arguments[0]] ?? null;", [name]) };
}

describe("locked keyring", () => {
  let app;
  let keyring;
  let prompter;
  let s;
  const item = ["service", "app.brindlemark.lab", "account", "secrets-master-key"];

  before(async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
    keyring = await startKeyring(root);
    tool(keyring.env, ["secret-tool", "store", "--label=master key", ...item], MASTER_KEY);
    const collection = "/org/freedesktop/secrets/collection/login";
    tool(keyring.env, ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.Secret.Service.Lock", `array:objpath:${collection}`]);
    const locked = tool(keyring.env, ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets", collection,
      "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.Secret.Collection", "string:Locked"]);
    assert.match(locked, /boolean true/);
    prompter = await startPrompter(keyring.env);
    app = await launchApp({ root, args: ["--automation"], extraEnv: keyring.env });
    s = app.session;
  });

  after(async () => {
    await app?.stop();
    await prompter?.stop();
    await keyring?.stop();
  });

  test("a dismissed unlock replaces nothing, the window answers meanwhile, the next unlock reads the old key", async () => {
    const first = await startCall(s, "first", "secret_set", { key: "ai.apiKey", plaintext: "sk-e2e-locked" });
    await until(() => prompter.state.prompts === 1, "the first unlock prompt");
    // The prompt is up: other calls and the page itself still answer.
    assert.equal(await first.settled(), null);
    assert.deepEqual(
      await s.executeAsync("const done = arguments[0]; window.__BML__.invoke('settings_set', { key: 'ui.theme', value: 'dark' }).then(() => done('ok'), (e) => done(e));"),
      "ok",
    );
    assert.equal(await s.execute("return 1 + 1;"), 2);
    assert.equal(await first.settled(), null);

    prompter.answer("dismiss");
    await until(async () => (await first.settled()) !== null, "the dismissed call");
    assert.deepEqual(await first.settled(), { ok: false, error: { code: "CRYPTO", message: LOCKED } });
    const has = await s.executeAsync("const done = arguments[0]; window.__BML__.invoke('secret_has', { key: 'ai.apiKey' }).then(done, (e) => done(e));");
    assert.equal(has, false);

    const second = await startCall(s, "second", "secret_set", { key: "ai.apiKey", plaintext: "sk-e2e-locked" });
    await until(() => prompter.state.prompts === 2, "the second unlock prompt");
    prompter.answer("password");
    await until(async () => (await second.settled()) !== null, "the unlocked call");
    assert.deepEqual(await second.settled(), { ok: true, value: null });
    const back = await s.executeAsync("const done = arguments[0]; window.__BML__.invoke('secret_get', { key: 'ai.apiKey' }).then(done, (e) => done(e));");
    assert.equal(back, "sk-e2e-locked");
    // The keyring still holds the key it held before: nothing was made over it.
    assert.equal(tool(keyring.env, ["secret-tool", "lookup", ...item]), MASTER_KEY);
  });
});

// The stored form of `plaintext` under `key`: "kc1:" + base64(nonce ‖ ciphertext ‖ tag).
function sealed(key, plaintext) {
  const nonce = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", Buffer.from(key), nonce);
  const body = Buffer.concat([cipher.update(plaintext, "utf8"), cipher.final()]);
  return "kc1:" + Buffer.concat([nonce, body, cipher.getAuthTag()]).toString("base64");
}

describe("a burst of secret reads behind one unlock prompt", () => {
  let app;
  let keyring;
  let prompter;
  let s;
  let root;
  const item = ["service", "app.brindlemark.lab", "account", "secrets-master-key"];

  before(async () => {
    root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
    keyring = await startKeyring(root);
    tool(keyring.env, ["secret-tool", "store", "--label=master key", ...item], MASTER_KEY);
    const collection = "/org/freedesktop/secrets/collection/login";
    tool(keyring.env, ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.Secret.Service.Lock", `array:objpath:${collection}`]);
    prompter = await startPrompter(keyring.env);
    app = await launchApp({ root, args: ["--automation"], extraEnv: { ...keyring.env, BML_TEST_OPENER_LOG: path.join(root, "opened.txt") } });
    s = app.session;
    // A secret stored under the keyring's key by an earlier run.
    const db = path.join(app.env.XDG_DATA_HOME, "app.brindlemark.lab", "brindlemark.db");
    tool({}, ["sqlite3", "-cmd", ".timeout 10000", db,
      `INSERT INTO settings (key, value, is_secret, updated_at) VALUES ('ai.apiKey', '${sealed(MASTER_KEY, "sk-e2e-burst")}', 1, 't')`]);
  });

  after(async () => {
    await app?.stop();
    await prompter?.stop();
    await keyring?.stop();
  });

  test("twelve reads wait on one prompt while the other commands answer, then all read the key", async () => {
    const reads = [];
    for (let i = 0; i < 12; i++) reads.push(await startCall(s, `read${i}`, "secret_get", { key: "ai.apiKey" }));
    await until(() => prompter.state.prompts === 1, "the unlock prompt");

    // Commands of the shared pool answer while the reads wait (nothing listens on port 1).
    const file = path.join(root, "notes.txt");
    writeFileSync(file, "notes\n");
    const others = [
      await startCall(s, "ping", "local_stt_ping", { baseUrl: "http://127.0.0.1:1" }),
      await startCall(s, "post", "proxy_post", { baseUrl: "http://127.0.0.1:1", token: "t", path: "/api/x", body: {} }),
      await startCall(s, "open", "open_path", { path: file }),
    ];
    for (const [i, call] of others.entries()) await until(async () => (await call.settled()) !== null, `command ${i} to answer`);
    assert.deepEqual(await others[0].settled(), { ok: true, value: false });
    assert.equal((await others[1].settled()).ok, false);
    assert.deepEqual(await others[2].settled(), { ok: true, value: null });
    for (const read of reads) assert.equal(await read.settled(), null);
    assert.equal(prompter.state.prompts, 1);

    prompter.answer("password");
    for (const [i, read] of reads.entries()) {
      await until(async () => (await read.settled()) !== null, `read ${i}`);
      assert.deepEqual(await read.settled(), { ok: true, value: "sk-e2e-burst" });
    }
    assert.equal(prompter.state.prompts, 1);
  });
});
