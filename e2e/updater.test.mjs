// Whole-application tests of the self-updater: a copy of the real executable under Xvfb,
// pointed at a loopback server that serves a manifest and builds signed with a minisign key
// pair this test makes. A good signature downloads and installs over the copy, which then
// relaunches; a tampered build is refused and nothing of it is kept.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync } from "node:fs";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { appBinaryPath, invokeInPage, launchApp, until } from "./lib/app.mjs";

// A minisign key: Ed25519 with an 8-byte key id, files written as minisign writes them.
function makeKey() {
  const { privateKey, publicKey } = generateKeyPairSync("ed25519");
  const keyId = randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const id = Buffer.from(keyId).reverse().toString("hex").toUpperCase();
  const file =
    `untrusted comment: minisign public key ${id}\n` +
    Buffer.concat([Buffer.from("Ed"), keyId, raw]).toString("base64") + "\n";
  return {
    publicKeyBase64: Buffer.from(file).toString("base64"),
    // .minisig text over `data`; prehashed ("ED") signs the BLAKE2b-512 digest.
    sign(data, { prehashed = true, comment = "timestamp:1700000000\tfile:brindlemark" } = {}) {
      const signed = prehashed ? createHash("blake2b512").update(data).digest() : data;
      const sig = sign(null, signed, privateKey);
      const global = sign(null, Buffer.concat([sig, Buffer.from(comment)]), privateKey);
      return (
        "untrusted comment: signature from minisign secret key\n" +
        Buffer.concat([Buffer.from(prehashed ? "ED" : "Ed"), keyId, sig]).toString("base64") +
        `\ntrusted comment: ${comment}\n` +
        global.toString("base64") +
        "\n"
      );
    },
  };
}

function platformKey() {
  return { x64: "linux-x86_64", arm64: "linux-aarch64" }[process.arch] ?? `linux-${process.arch}`;
}

function listFiles(dir) {
  return existsSync(dir) ? readdirSync(dir) : [];
}

describe("the self-updater", () => {
  const key = makeKey();
  // The "build" is a script: once installed over the copy, a relaunch runs it, and it records
  // the arguments it was started with and the children the old program left it (none should
  // be: the web engine's helpers must not outlive the relaunch).
  const build = Buffer.from(
    "#!/bin/sh\n" +
      'pgrep -l -P $$ > "$BML_E2E_RELAUNCH_LOG.children"\n' +
      'printf "%s\\n" "$@" > "$BML_E2E_RELAUNCH_LOG"\n' +
      "#".repeat(200000) +
      "\n",
  );
  const tampered = Buffer.from(build);
  tampered[150000] ^= 0x01;
  const files = new Map([
    ["/builds/good", build],
    ["/builds/tampered", tampered],
  ]);
  let manifest = null;
  let server;
  let base;
  let app;
  let root;
  let exe;
  let relaunchLog;
  let savedBinary;
  let original;

  function offer(url, signature) {
    manifest = {
      version: "0.2.0",
      notes: "Faster answers",
      pub_date: "2025-03-01T09:15:02Z",
      platforms: {
        [platformKey()]: { url: base + url, signature: Buffer.from(signature).toString("base64") },
      },
    };
  }

  before(async () => {
    server = http.createServer((req, res) => {
      if (req.url === "/updates/latest.json" && manifest) {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(manifest));
        return;
      }
      const body = files.get(req.url);
      if (!body) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { "content-length": body.length });
      // In pieces, so the download sees more than one chunk.
      let at = 0;
      const next = () => {
        if (at >= body.length) return res.end();
        res.write(body.subarray(at, at + 32768));
        at += 32768;
        setImmediate(next);
      };
      next();
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${server.address().port}`;

    // Install replaces the running executable: run a copy of it that this test owns.
    root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-updater-"));
    mkdirSync(path.join(root, "bin"));
    exe = path.join(root, "bin", "brindlemark");
    original = appBinaryPath();
    copyFileSync(original, exe);
    relaunchLog = path.join(root, "relaunched.txt");
    savedBinary = process.env.BML_APP_BINARY;
    process.env.BML_APP_BINARY = exe;
    app = await launchApp({
      root,
      args: ["--automation"],
      extraEnv: {
        BML_TEST_UPDATER_ENDPOINT: `${base}/updates/latest.json`,
        BML_TEST_UPDATER_PUBKEY: key.publicKeyBase64,
        BML_E2E_RELAUNCH_LOG: relaunchLog,
      },
    });
  });

  after(async () => {
    if (savedBinary === undefined) delete process.env.BML_APP_BINARY;
    else process.env.BML_APP_BINARY = savedBinary;
    // The relaunch replaced the program WebDriver was driving; closing may fail.
    await app?.stop().catch(() => undefined);
    await new Promise((r) => server?.close(r));
  });

  const updatesDir = () => path.join(root, "cache", "app.brindlemark.lab", "updates");

  async function check() {
    const r = await invokeInPage(app.session, "plugin:updater|check", {});
    assert.ok(r.ok, JSON.stringify(r));
    return r.value;
  }

  // Downloads in the page, collecting the progress events of this rid.
  async function download(rid) {
    return app.session.executeAsync(
      `const [rid, done] = arguments;
       const progress = [];
       const stop = window.__BML__.listen("updater:progress", (p) => progress.push(p));
       window.__BML__.invoke("plugin:updater|download", { rid }).then(
         (value) => { stop(); done({ ok: true, value, progress }); },
         (error) => { stop(); done({ ok: false, error, progress }); });`,
      [rid],
    );
  }

  test("nothing is offered while the manifest has no newer version", async () => {
    offer("/builds/good", key.sign(build));
    manifest.version = "0.1.35";
    assert.equal(await check(), null);
  });

  test("a tampered build is refused and not kept", async () => {
    offer("/builds/tampered", key.sign(build));
    const update = await check();
    const r = await download(update.rid);
    assert.equal(r.ok, false, JSON.stringify(r));
    assert.equal(r.error.code, "CRYPTO");
    assert.match(r.error.message, /refused/);
    assert.deepEqual(listFiles(updatesDir()), []);
    // Nothing was downloaded, so nothing can be installed.
    const install = await invokeInPage(app.session, "plugin:updater|install", { rid: update.rid });
    assert.equal(install.ok, false);
    assert.ok(readFileSync(exe).equals(readFileSync(original)), "the executable copy was changed");
  });

  test("a build signed by another key is refused", async () => {
    offer("/builds/good", makeKey().sign(build));
    const update = await check();
    const r = await download(update.rid);
    assert.equal(r.ok, false, JSON.stringify(r));
    assert.equal(r.error.code, "CRYPTO");
    assert.deepEqual(listFiles(updatesDir()), []);
  });

  test("a good signature downloads with progress, installs over the executable and relaunches", async () => {
    offer("/builds/good", key.sign(build));
    const update = await check();
    assert.equal(update.version, "0.2.0");
    assert.equal(update.currentVersion, "0.1.35");
    assert.equal(update.body, "Faster answers");
    assert.equal(update.date, "2025-03-01T09:15:02Z");

    const r = await download(update.rid);
    assert.ok(r.ok, JSON.stringify(r));
    assert.equal(r.value, null);
    const total = build.length;
    assert.deepEqual(r.progress[0], { rid: update.rid, downloaded: 0, total });
    assert.deepEqual(r.progress.at(-1), { rid: update.rid, downloaded: total, total });
    assert.ok(r.progress.length > 2, `progress: ${JSON.stringify(r.progress)}`);
    for (let i = 1; i < r.progress.length; i++) {
      assert.ok(r.progress[i].downloaded > r.progress[i - 1].downloaded);
    }
    const kept = listFiles(updatesDir());
    assert.equal(kept.length, 1);
    assert.ok(readFileSync(path.join(updatesDir(), kept[0])).equals(build));

    const install = await invokeInPage(app.session, "plugin:updater|install", { rid: update.rid });
    assert.ok(install.ok, JSON.stringify(install));
    assert.ok(readFileSync(exe).equals(build), "the executable was not replaced");
    assert.equal(statSync(exe).mode & 0o777, 0o755);
    assert.deepEqual(readdirSync(path.dirname(exe)), ["brindlemark"]);

    // The relaunch runs the installed build with the original arguments.
    // Started after the script returns, so WebDriver gets its answer before the program goes.
    await app.session.execute(
      `setTimeout(() => window.__BML__.invoke("plugin:process|restart"), 100); return null;`,
    );
    // The script's shell creates the log before printf writes it: wait for the whole line.
    const logged = () => (existsSync(relaunchLog) ? readFileSync(relaunchLog, "utf8") : "");
    await until(() => logged().endsWith("\n"), "the installed build to start and log its arguments", 15000);
    assert.ok(logged().split("\n").includes("--automation"));
    assert.equal(readFileSync(`${relaunchLog}.children`, "utf8"), "");
  });
});
