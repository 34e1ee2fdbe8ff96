// Whole-application test of the account sign-in: the Settings page starts a browser sign-in,
// the code comes back as a brindlemark:// link through a second launch, the exchange reaches
// the stand-in account service with the PKCE verifier, the tokens are kept under the private
// keyring's master key, and a refused re-mint puts up the session-expired overlay.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { invokeInPage, launchApp, spawnApp, until } from "./lib/app.mjs";
import { startKeyring } from "./lib/keyring.mjs";
import { runProgram } from "./lib/programs.mjs";
import { startStubServer } from "./lib/stub-http-server.mjs";

const b64url = (text) => Buffer.from(text).toString("base64url");
const EMAIL = "ada@example.com";
const TOKEN = `${b64url('{"alg":"none"}')}.${b64url(JSON.stringify({ email: EMAIL }))}.e2e`;
const TOKEN_ROUTE = (responses) => ({ routes: [{ method: "POST", path: "/api/desktop/token", responses }] });

// Types into a React-controlled input the way a user's keystrokes would reach it.
const SET_INPUT = `const [selector, value] = arguments;
  const input = document.querySelector(selector);
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));`;
const CLICK_BUTTON = `const [text] = arguments;
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  if (!button || button.disabled) return false;
  button.click();
  return true;`;

describe("account sign-in", () => {
  let app;
  let keyring;
  let service;
  let openerLog;

  before(async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
    openerLog = path.join(root, "opened.txt");
    service = await startStubServer(root, TOKEN_ROUTE([{ status: 200, body: { token: TOKEN, expiresIn: 900, refresh: "refresh-e2e" } }]));
    keyring = await startKeyring(root);
    app = await launchApp({ root, args: ["--automation"], extraEnv: { ...keyring.env, BML_TEST_OPENER_LOG: openerLog } });
  });

  after(async () => {
    await app?.stop();
    await keyring?.stop();
    await service?.stop();
  });

  const click = async (text) => assert.ok(await app.session.execute(CLICK_BUTTON, [text]), `button ${text}`);

  function secondLaunch(args) {
    return new Promise((resolve) => {
      const child = spawnApp(args, { env: app.env, stdio: "ignore" });
      child.on("exit", (code) => resolve(code));
    });
  }

  test("a browser sign-in completes through a second launch; a refused re-mint expires the session", async () => {
    const s = app.session;
    await s.execute("location.hash = '#/settings'");
    await s.waitFor("return document.querySelector('#account-base-url') !== null");

    // An address that would receive the credentials in clear is refused before it is stored.
    await s.execute(SET_INPUT, ["#account-base-url", "http://accounts.example.com"]);
    await click("Save");
    await s.waitFor("return document.querySelector('[data-slot=account-card] [role=alert]') !== null");
    assert.equal((await invokeInPage(s, "settings_get", { key: "account.baseUrl" })).value, null);

    await s.execute(SET_INPUT, ["#account-base-url", `${service.baseUrl}/`]);
    await click("Save");
    await s.waitFor(
      `return window.__BML__.invoke('settings_get', { key: 'account.baseUrl' }).then((v) => v === arguments[0]);`,
      { args: [service.baseUrl] },
    );

    await click("Sign in with email");
    await s.waitFor("return document.querySelector('[data-slot=sign-in-code-box]') !== null");
    await until(() => existsSync(openerLog) && readFileSync(openerLog, "utf8").includes("/authorize"), "the sign-in page handed to the opener", 10000);
    const authorize = new URL(readFileSync(openerLog, "utf8").trim().split("\n").at(-1));
    assert.equal(`${authorize.origin}${authorize.pathname}`, `${service.baseUrl}/authorize`);
    assert.deepEqual([...authorize.searchParams.keys()], ["desktop", "challenge", "method", "scheme"]);
    assert.equal(authorize.searchParams.get("method"), "S256");
    assert.equal(authorize.searchParams.get("scheme"), "brindlemark");

    assert.equal(await secondLaunch(["brindlemark://auth?code=e2e-code-1"]), 0);
    await s.waitFor(
      `const email = document.querySelector('[data-slot=account-email]');
       return email !== null && email.textContent === arguments[0];`,
      { args: [EMAIL] },
    );

    const [exchange, ...others] = await service.requests();
    assert.equal(others.length, 0);
    assert.equal(exchange.method, "POST");
    assert.equal(exchange.path, "/api/desktop/token");
    const body = JSON.parse(exchange.body);
    assert.equal(body.code, "e2e-code-1");
    assert.equal(body.deviceName, "Brindlemark Desktop");
    assert.match(body.deviceId, /^[0-9a-f-]{36}$/);
    assert.equal(createHash("sha256").update(body.codeVerifier).digest("base64url"), authorize.searchParams.get("challenge"));
    assert.equal(exchange.headers.find(([name]) => name.toLowerCase() === "authorization"), undefined);

    // The tokens are secrets: sealed in the database under the master key of the private keyring.
    assert.equal((await invokeInPage(s, "secret_get", { key: "account.token" })).value, TOKEN);
    assert.equal((await invokeInPage(s, "secret_get", { key: "account.refresh" })).value, "refresh-e2e");
    const info = (await invokeInPage(s, "app_info", {})).value;
    const rows = runProgram(["sqlite3", info.dbPath, "SELECT key, value FROM settings WHERE key LIKE 'account.%' ORDER BY key"]);
    assert.match(rows, /^account\.refresh\|kc1:/m);
    assert.match(rows, /^account\.token\|kc1:/m);
    assert.doesNotMatch(rows, /refresh-e2e/);
    assert.ok(!rows.includes(TOKEN));
    const masterKey = runProgram(["secret-tool", "lookup", "service", "app.brindlemark.lab", "account", "secrets-master-key"], { env: keyring.env });
    assert.ok(masterKey.length > 0);

    // The service no longer accepts the credential: the re-mint ends the session.
    await service.setScript(TOKEN_ROUTE([{ status: 401, body: { ok: false, code: "unauthorized", error: "Session revoked" } }]));
    const minted = await s.executeAsync(`const done = arguments[0];
      window.__BML_TEST__.useSettingsStore.getState().refreshToken().then(done, (e) => done(String(e)));`);
    assert.equal(minted, null);
    await s.waitFor(
      `const overlay = document.querySelector('[data-slot=session-expired-overlay]');
       return overlay !== null && overlay.textContent.includes('Your session expired');`,
    );
    const overlayButtons = await s.execute(
      "return [...document.querySelectorAll('[data-slot=session-expired-overlay] button')].map((b) => b.textContent.trim())",
    );
    assert.deepEqual(overlayButtons, ["Log in with Google", "Log in with email"]);
    const mint = (await service.requests()).at(-1);
    assert.equal(mint.headers.find(([name]) => name.toLowerCase() === "authorization")?.[1], "Bearer refresh-e2e");
    assert.equal((await invokeInPage(s, "secret_has", { key: "account.token" })).value, false);
    assert.equal((await invokeInPage(s, "secret_has", { key: "account.refresh" })).value, false);
  });
});
