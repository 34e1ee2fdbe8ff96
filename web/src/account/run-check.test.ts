/* eslint-disable @typescript-eslint/only-throw-error -- the real bridge rejects with {code, message} records */

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { installFakeAccount, type FakeAccount } from "@/test/fake-account";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { checkAccountForRun } from "./run-check";

let native: FakeNative;
let account: FakeAccount;

beforeEach(() => {
  useSettingsStore.setState({ ...INITIAL_SETTINGS, loaded: true });
  native = installFakeNative();
  account = installFakeAccount(native);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  removeBridge();
});

describe("checkAccountForRun", () => {
  it("without a connected account the run starts with no re-mint", async () => {
    const verifying = vi.fn();
    expect(await checkAccountForRun(verifying)).toBe("ready");
    expect([native.calls("account_mint_token").length, verifying.mock.calls.length]).toEqual([0, 0]);
  });

  it.each<[string, Record<string, string>, () => unknown, "ready" | "expired" | "unverified", string | undefined]>([
    [
      "a minted token starts the run",
      { "account.token": "t-old" },
      () => ({ token: "t-new", expiresIn: 900 }),
      "ready",
      "t-new",
    ],
    [
      "a revoked session ends silently",
      { "account.token": "t-old" },
      () => ({ ok: false, code: "unauthorized", error: "revoked" }),
      "expired",
      undefined,
    ],
    [
      "no stored token is unverified",
      {},
      () => {
        throw { code: "IO", message: "io error: refused" };
      },
      "unverified",
      undefined,
    ],
    [
      "a kept token goes on",
      { "account.token": "t-old" },
      () => {
        throw { code: "IO", message: "io error: refused" };
      },
      "ready",
      "t-old",
    ],
  ])("%s", async (_name, token, mint, outcome, kept) => {
    for (const [k, v] of Object.entries({ ...token, "account.refresh": "r-1" })) native.secrets.set(k, v);
    useSettingsStore.setState({ accountConnected: true });
    account.mint = mint;
    const verifying = vi.fn();
    expect(await checkAccountForRun(verifying)).toBe(outcome);
    expect(native.calls("account_mint_token").length).toBe(1);
    expect(verifying.mock.calls).toEqual([[true], [false]]);
    expect(useSettingsStore.getState().sessionExpired).toBe(outcome === "expired");
    expect(native.secrets.get("account.token")).toBe(kept);
  });
});
