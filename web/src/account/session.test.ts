import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_ACCOUNT_BASE_URL } from "@/config/constants";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { installFakeAccount, tokenFor, type FakeAccount } from "@/test/fake-account";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { ACCOUNT_BASE_URL_REFUSED } from "@/settings/account-base-url";
import { connectAccount, disconnectAccount, expireAccountSession, installAccount, refreshToken } from "./index";
import { emailFromToken } from "./token";

const pushed = vi.hoisted(() => [] as (string | null | undefined)[]);
vi.mock("@/ai/choice", async (original) => ({
  ...(await original<typeof import("@/ai/choice")>()),
  setProxyToken: (token?: string | null) => pushed.push(token),
}));

const OLD_TOKEN = tokenFor({ email: "old@example.com" }, "old");
const MINTED = tokenFor({ email: "ada@example.com" }, "minted");
const store = () => useSettingsStore.getState();

let native: FakeNative;
let account: FakeAccount;
let warnings: unknown[][];

beforeEach(() => {
  useSettingsStore.setState({ ...INITIAL_SETTINGS, loaded: true });
  native = installFakeNative();
  account = installFakeAccount(native);
  pushed.length = 0;
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((...args: unknown[]) => {
    warnings.push(args);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  removeBridge();
});

/** A connected session with its two secrets stored. */
function connected(extra: Partial<typeof INITIAL_SETTINGS> = {}) {
  native.secrets.set("account.token", OLD_TOKEN);
  native.secrets.set("account.refresh", "refresh-1");
  useSettingsStore.setState({ accountConnected: true, accountEmail: "old@example.com", providerReady: true, ...extra });
}

const fail = (reason: unknown) => () => {
  throw reason;
};

describe("refreshToken", () => {
  type Outcome = "renewed" | "expired" | "kept";
  it.each<[string, (() => unknown) | null, Outcome]>([
    ["a minted token renews the session", null, "renewed"],
    ["unauthorized expires it", () => ({ ok: false, code: "unauthorized", error: "Session revoked" }), "expired"],
    ["forbidden expires it", () => ({ ok: false, code: "forbidden", error: "Device blocked" }), "expired"],
    ["another refusal keeps it", () => ({ ok: false, code: "rate_limited", error: "Slow down" }), "kept"],
    ["a reply that is no object keeps it", () => null, "kept"],
    ["a failed command keeps it", fail({ code: "IO", message: "io error: token request failed: refused" }), "kept"],
    ["a non-JSON error page keeps it", fail({ code: "IO", message: "io error: token HTTP 502: <html>" }), "kept"],
  ])("%s", async (_name, mint, outcome) => {
    connected();
    if (mint !== null) account.mint = mint;
    native.settings.set("account.deviceId", "dev-1");

    const result = await refreshToken();

    expect(native.calls("account_mint_token")).toEqual([
      { baseUrl: DEFAULT_ACCOUNT_BASE_URL, bearer: "refresh-1", deviceId: "dev-1", deviceName: "Brindlemark Desktop" },
    ]);
    if (outcome === "renewed") {
      expect(result).toBe(MINTED);
      expect(native.secrets.get("account.token")).toBe(MINTED);
      expect(pushed).toEqual([MINTED]);
      expect(store()).toMatchObject({ accountConnected: true, accountEmail: "ada@example.com", sessionExpired: false });
      expect(warnings).toEqual([]);
    } else if (outcome === "expired") {
      expect(result).toBeNull();
      expect(native.secrets.size).toBe(0);
      expect(pushed).toEqual([null]);
      expect(store()).toMatchObject({
        accountConnected: false,
        accountEmail: null,
        sessionExpired: true,
        providerReady: false,
      });
      expect(warnings).toEqual([]);
    } else {
      expect(result).toBeNull();
      expect(native.secrets.get("account.token")).toBe(OLD_TOKEN);
      expect(native.secrets.get("account.refresh")).toBe("refresh-1");
      expect(pushed).toEqual([]);
      expect(store()).toMatchObject({ accountConnected: true, accountEmail: "old@example.com", sessionExpired: false });
      expect(warnings).toHaveLength(1);
      expect(String(warnings[0]?.[0])).toBe("[account] token re-mint failed transiently — keeping session:");
    }
  });

  it.each([
    ["no credential", undefined],
    ["an empty credential", ""],
    ["a redacted credential", "__redacted__"],
  ])("with %s it returns null without a service call or expiry", async (_name, credential) => {
    connected();
    if (credential === undefined) native.secrets.delete("account.refresh");
    else native.secrets.set("account.refresh", credential);
    expect(await refreshToken()).toBeNull();
    expect(native.calls("account_mint_token")).toEqual([]);
    expect(store()).toMatchObject({ accountConnected: true, sessionExpired: false });
  });

  it("outside the desktop shell it returns null", async () => {
    removeBridge();
    expect(await refreshToken()).toBeNull();
  });

  it("sends an absent or redacted device id as null and does not create one", async () => {
    connected();
    await refreshToken();
    native.secrets.set("account.deviceId", "x");
    await refreshToken();
    expect(native.calls("account_mint_token").map((a) => a.deviceId)).toEqual([null, null]);
    expect(native.settings.has("account.deviceId")).toBe(false);
  });

  it("keeps the known e-mail when the new token carries none", async () => {
    connected();
    account.mint = () => ({ token: "opaque-token", expiresIn: 900 });
    expect(await refreshToken()).toBe("opaque-token");
    expect(store().accountEmail).toBe("old@example.com");
  });

  it("never writes the credential or a token into the warning", async () => {
    connected();
    native.secrets.set("account.refresh", "conn_secret_value_123");
    account.mint = fail({
      code: "IO",
      message: `io error: token HTTP 500: bad bearer conn_secret_value_123 and ${MINTED}`,
    });
    await refreshToken();
    const text = warnings.flat().map(String).join(" ");
    expect(text).toContain("token HTTP 500");
    expect(text).not.toContain("conn_secret_value_123");
    expect(text).not.toContain(MINTED);
  });

  it("a re-mint that ends after a sign-out does not bring the session back", async () => {
    connected();
    let answer!: (reply: unknown) => void;
    native.on("account_mint_token", () => new Promise((resolve) => (answer = resolve)));
    const pending = refreshToken();
    await new Promise((r) => setTimeout(r, 0));
    await disconnectAccount();
    answer({ token: MINTED, expiresIn: 900 });
    expect(await pending).toBeNull();
    expect(native.secrets.has("account.token")).toBe(false);
    expect(store()).toMatchObject({ accountConnected: false, sessionExpired: false });
  });
});

describe("expiry, sign-out and connect", () => {
  it("an expiry while already expired changes and deletes nothing", async () => {
    useSettingsStore.setState({ sessionExpired: true });
    native.secrets.set("account.refresh", "kept");
    await expireAccountSession();
    expect(native.calls("secret_delete")).toEqual([]);
    expect(pushed).toEqual([]);
  });

  it("after expiry an own key keeps the provider ready; failed deletes are ignored", async () => {
    connected({ hasApiKey: true });
    native.fail("secret_delete", { code: "CRYPTO", message: "crypto error: locked" });
    await expireAccountSession();
    expect(store()).toMatchObject({ sessionExpired: true, accountConnected: false, providerReady: true });
  });

  it("disconnect deletes both secrets and ends the session without expiry", async () => {
    connected({ sessionExpired: false });
    await disconnectAccount();
    expect(native.calls("secret_delete")).toEqual([{ key: "account.token" }, { key: "account.refresh" }]);
    expect(pushed).toEqual([null]);
    expect(store()).toMatchObject({
      accountConnected: false,
      accountEmail: null,
      sessionExpired: false,
      providerReady: false,
    });
  });

  it("connect mints with the trimmed token and a new device id, and stores both", async () => {
    await expect(connectAccount("   ")).rejects.toThrow("Paste your account token from the web dashboard first.");
    expect(native.calls("account_mint_token")).toEqual([]);
    await connectAccount("  conn-token  ");
    const deviceId = native.settings.get("account.deviceId");
    expect(deviceId).toMatch(/^[0-9a-f-]{36}$/);
    expect(native.calls("account_mint_token")).toEqual([
      { baseUrl: DEFAULT_ACCOUNT_BASE_URL, bearer: "conn-token", deviceId, deviceName: "Brindlemark Desktop" },
    ]);
    expect(native.secrets.get("account.token")).toBe(MINTED);
    expect(native.secrets.get("account.refresh")).toBe("conn-token");
    expect(pushed).toEqual([MINTED]);
    expect(store()).toMatchObject({ accountConnected: true, accountEmail: "ada@example.com", providerReady: true });
  });

  it("a refused connect stores nothing", async () => {
    account.mint = () => ({ ok: false, code: "invalid_token", error: "Unknown token" });
    await expect(connectAccount("bad")).rejects.toMatchObject({ name: "AccountApiError", code: "invalid_token" });
    expect(native.secrets.size).toBe(0);
    expect(store().accountConnected).toBe(false);
  });
});

describe("start-up step", () => {
  it.each([
    ["a token with an e-mail", MINTED, { accountConnected: true, accountEmail: "ada@example.com" }],
    ["an empty token", "", { accountConnected: false, accountEmail: null }],
  ])("%s", async (_name, token, expected) => {
    installAccount();
    native.secrets.set("account.token", token);
    await store().refresh();
    await new Promise((r) => setTimeout(r, 0));
    expect(store()).toMatchObject(expected);
    expect(native.calls("account_mint_token")).toEqual([]);
  });
});

describe("emailFromToken", () => {
  const b64 = (text: string) => btoa(text).replace(/=+$/, "");
  it.each<[string, string | null | undefined, string | null]>([
    ["null", null, null],
    ["empty", "", null],
    ["one segment", "abc", null],
    ["an e-mail", tokenFor({ email: "a@b.c" }), "a@b.c"],
    ["two segments suffice", `x.${b64('{"email":"two@b.c"}')}`, "two@b.c"],
    ["base64url characters", tokenFor({ email: "ü?>>@b.c" }), "ü?>>@b.c"],
    ["no e-mail", tokenFor({ sub: "1" }), null],
    ["an e-mail that is no text", tokenFor({ email: 5 }), null],
    ["no JSON", `x.${b64("not json")}.y`, null],
    ["no base64", "x.%%%.y", null],
    ["JSON that is no object", `x.${b64('"a@b.c"')}.y`, null],
  ])("%s", (_name, token, email) => {
    expect(emailFromToken(token)).toBe(email);
  });
});

describe("setAccountBaseUrl", () => {
  it.each([
    ["http://accounts.example.com"],
    ["ftp://127.0.0.1"],
    ["javascript:alert(1)"],
    ["not a url"],
    ["http://127.0.0.1.example.com"],
    ["file:///etc/passwd"],
  ])("refuses %s before anything is stored", async (url) => {
    await expect(store().setAccountBaseUrl(url)).rejects.toThrow(ACCOUNT_BASE_URL_REFUSED);
    expect(native.calls("settings_set")).toEqual([]);
    expect(store().accountBaseUrl).toBe(DEFAULT_ACCOUNT_BASE_URL);
  });

  it.each([
    ["https://accounts.example.com/", "https://accounts.example.com"],
    ["http://localhost:8080", "http://localhost:8080"],
    ["http://127.0.0.1:9//", "http://127.0.0.1:9"],
    ["http://[::1]:3000", "http://[::1]:3000"],
    ["  ", DEFAULT_ACCOUNT_BASE_URL],
  ])("accepts %s", async (url, stored) => {
    await store().setAccountBaseUrl(url);
    expect(native.settings.get("account.baseUrl")).toBe(stored);
    expect(store().accountBaseUrl).toBe(stored);
  });
});
