import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeBridge } from "@/test/fake-bridge";
import { AccountApiError, AppError, api } from "./index";

afterEach(removeBridge);

const exchange = () => api.auth.exchangeCode("https://s", "c", "v");
const mint = () => api.account.mintToken("https://s", "b");

describe("account reply checks", () => {
  it.each<[string, () => Promise<unknown>, unknown, string, string]>([
    ["exchange: null", exchange, null, "unknown", "empty token response"],
    ["exchange: a text", exchange, "ok", "unknown", "empty token response"],
    ["exchange: an array", exchange, [{ token: "t" }], "unknown", "empty token response"],
    ["exchange: no token", exchange, { expiresIn: 600 }, "unknown", "empty token response"],
    [
      "exchange: refused",
      exchange,
      { ok: false, code: "invalid_grant", error: "Code expired" },
      "invalid_grant",
      "Code expired",
    ],
    ["exchange: refused, code only", exchange, { ok: false, code: "invalid_grant" }, "invalid_grant", "invalid_grant"],
    ["exchange: refused, bare", exchange, { ok: false }, "unknown", "sign-in failed"],
    ["mint: null", mint, null, "unknown", "empty account response"],
    ["mint: empty token", mint, { token: "", expiresIn: 1 }, "unknown", "empty account response"],
    [
      "mint: unauthorized",
      mint,
      { ok: false, code: "unauthorized", error: "Session revoked" },
      "unauthorized",
      "Session revoked",
    ],
    ["mint: refused, bare", mint, { ok: false, error: "" }, "unknown", "account error"],
  ])("%s", async (_name, call, reply, code, message) => {
    const bridge = installFakeBridge();
    bridge.reply = () => Promise.resolve(reply);
    const error = await call().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AccountApiError);
    expect(error).toMatchObject({ name: "AccountApiError", code, message });
  });

  it("picks the token fields; refresh only when it is a text", async () => {
    const bridge = installFakeBridge();
    bridge.reply = () => Promise.resolve({ token: "tok", expiresIn: 900, refresh: "ref", extra: 1 });
    expect(await exchange()).toEqual({ token: "tok", expiresIn: 900, refresh: "ref" });
    bridge.reply = () => Promise.resolve({ token: "tok", expiresIn: 900, refresh: 5 });
    expect(await exchange()).toEqual({ token: "tok", expiresIn: 900 });
    bridge.reply = () => Promise.resolve({ ok: true, token: "m", expiresIn: 600, refresh: "x" });
    expect(await mint()).toEqual({ token: "m", expiresIn: 600 });
  });

  it("a command that fails as a whole rejects with AppError", async () => {
    const bridge = installFakeBridge();
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- a native error record
    bridge.reply = () => Promise.reject({ code: "IO", message: "io error: token request failed: refused" });
    const error = await mint().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AppError);
    expect(error).toMatchObject({ code: "IO" });
  });
});
