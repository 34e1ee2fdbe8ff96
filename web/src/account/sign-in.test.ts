import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_ACCOUNT_BASE_URL } from "@/config/constants";
import { AccountApiError } from "@/lib/api";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { installFakeAccount, PKCE, tokenFor, type FakeAccount } from "@/test/fake-account";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { ACCOUNT_BASE_URL_REFUSED } from "@/settings/account-base-url";
import { cancelSignIn, isSignInPending, SIGN_IN_TIMEOUT_MS, signIn, signInRefusal, submitAuthCode } from "./sign-in";

const LINK = "deep-link:auth";
let native: FakeNative;
let account: FakeAccount;

beforeEach(() => {
  vi.useFakeTimers();
  useSettingsStore.setState(INITIAL_SETTINGS);
  native = installFakeNative();
  account = installFakeAccount(native);
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

const flush = () => vi.advanceTimersByTimeAsync(0);

/** Starts a sign-in and waits until the browser was opened and the link is listened to. */
async function startSignIn(provider?: string) {
  const launches = native.calls("launch_target").length;
  const outcome = signIn(provider).then(
    () => ({ ok: true as const }),
    (error: unknown) => ({ ok: false as const, error }),
  );
  await flush();
  expect(native.calls("launch_target")).toHaveLength(launches + 1);
  // Wrapped: an async function returning the promise itself would wait for it.
  return { outcome };
}

const openedUrl = () => new URL(String(native.calls("launch_target").at(-1)?.value));

describe("browser sign-in", () => {
  it("a deep link completes it: exchange with the verifier, tokens stored, session live", async () => {
    const { outcome } = await startSignIn();
    expect(native.calls("launch_target")[0]?.kind).toBe("url");
    const url = openedUrl();
    expect(`${url.origin}${url.pathname}`).toBe(`${DEFAULT_ACCOUNT_BASE_URL}/authorize`);
    expect([...url.searchParams]).toEqual([
      ["desktop", "1"],
      ["challenge", PKCE.challenge],
      ["method", "S256"],
      ["scheme", "brindlemark"],
    ]);
    expect(native.bridge.handlerCount(LINK)).toBe(1);

    native.bridge.deliver(LINK, { code: "abc", error: null });
    expect(await outcome).toEqual({ ok: true });

    const deviceId = native.settings.get("account.deviceId");
    expect(deviceId).toMatch(/^[0-9a-f-]{36}$/);
    expect(native.calls("auth_exchange_code")).toEqual([
      {
        baseUrl: DEFAULT_ACCOUNT_BASE_URL,
        code: "abc",
        codeVerifier: PKCE.verifier,
        deviceId,
        deviceName: "Brindlemark Desktop",
      },
    ]);
    expect(native.secrets.get("account.token")).toBe(tokenFor({ email: "ada@example.com" }));
    expect(native.secrets.get("account.refresh")).toBe("refresh-1");
    expect(useSettingsStore.getState()).toMatchObject({
      accountConnected: true,
      accountEmail: "ada@example.com",
      sessionExpired: false,
      providerReady: true,
    });
    expect(native.bridge.handlerCount(LINK)).toBe(0);
    expect(submitAuthCode("late")).toBe(false);
  });

  it("a pasted code completes it (trimmed); the first of code and link wins", async () => {
    const { outcome } = await startSignIn("google");
    expect(openedUrl().searchParams.get("provider")).toBe("google");
    expect(submitAuthCode("   ")).toBe(false);
    expect(submitAuthCode("  pasted-1 ")).toBe(true);
    native.bridge.deliver(LINK, { code: "from-link", error: null });
    expect(submitAuthCode("again")).toBe(false);
    expect(await outcome).toEqual({ ok: true });
    expect(native.calls("auth_exchange_code").map((a) => a.code)).toEqual(["pasted-1"]);
  });

  it("a second sign-in while one is pending joins it: one browser page, one listener, one exchange", async () => {
    const first = await startSignIn();
    const second = signIn("google").then(
      () => ({ ok: true as const }),
      (error: unknown) => ({ ok: false as const, error }),
    );
    await flush();
    expect(native.calls("auth_pkce_begin")).toHaveLength(1);
    expect(native.calls("launch_target")).toHaveLength(1);
    expect(native.bridge.handlerCount(LINK)).toBe(1);

    native.bridge.deliver(LINK, { code: "abc", error: null });
    expect(await first.outcome).toEqual({ ok: true });
    expect(await second).toEqual({ ok: true });
    expect(native.calls("auth_exchange_code").map((a) => [a.code, a.codeVerifier])).toEqual([["abc", PKCE.verifier]]);
    expect(isSignInPending()).toBe(false);

    // Once settled, a new request starts a new sign-in.
    const third = await startSignIn();
    expect(isSignInPending()).toBe(true);
    native.bridge.deliver(LINK, { code: "def", error: null });
    expect(await third.outcome).toEqual({ ok: true });
    expect(native.calls("auth_exchange_code").map((a) => a.code)).toEqual(["abc", "def"]);
  });

  it("a cancelled sign-in ends at once and refuses its page's link; the next one starts afresh", async () => {
    expect(cancelSignIn()).toBe(false);
    const first = await startSignIn();
    expect(cancelSignIn()).toBe(true);
    expect(await first.outcome).toMatchObject({ ok: false, error: { name: "SignInCancelledError" } });
    expect([isSignInPending(), native.bridge.handlerCount(LINK), vi.getTimerCount()]).toEqual([false, 0, 0]);
    native.bridge.deliver(LINK, { code: "old-page", error: null });
    expect(submitAuthCode("old-page")).toBe(false);
    await flush();
    expect(native.calls("auth_exchange_code")).toEqual([]);

    const second = await startSignIn("google");
    expect(native.calls("auth_pkce_begin")).toHaveLength(2);
    expect(openedUrl().searchParams.get("provider")).toBe("google");
    native.bridge.deliver(LINK, { code: "new-page", error: null });
    expect(await second.outcome).toEqual({ ok: true });
    expect(native.calls("auth_exchange_code").map((a) => a.code)).toEqual(["new-page"]);
  });

  it("a sign-in cancelled while its code is exchanged stores nothing", async () => {
    const release = native.hold("auth_exchange_code");
    const { outcome } = await startSignIn();
    native.bridge.deliver(LINK, { code: "abc", error: null });
    await flush();
    expect(native.calls("auth_exchange_code")).toHaveLength(1);
    cancelSignIn();
    expect(await outcome).toMatchObject({ ok: false, error: { name: "SignInCancelledError" } });
    expect(isSignInPending()).toBe(false);
    release();
    await flush();
    expect(native.secrets.size).toBe(0);
    expect(useSettingsStore.getState().accountConnected).toBe(false);
  });

  it("a Cancel once the exchange has answered has no effect: the token is stored and the sign-in ends well", async () => {
    // The keyring asks to be unlocked while the token is stored.
    const release = native.hold("secret_set");
    const { outcome } = await startSignIn();
    native.bridge.deliver(LINK, { code: "abc", error: null });
    await flush();
    expect(native.calls("secret_set")).not.toHaveLength(0);
    expect(cancelSignIn()).toBe(false);
    release();
    expect(await outcome).toEqual({ ok: true });
    expect(native.secrets.get("account.token")).toBe(tokenFor({ email: "ada@example.com" }));
    expect(useSettingsStore.getState().accountConnected).toBe(true);
  });

  /** Ends the sign-in in progress the way a user's tab stays open behind it. */
  async function endLeavingItsTab(how: "cancelled" | "timed out", outcome: Promise<unknown>) {
    if (how === "cancelled") cancelSignIn();
    else await vi.advanceTimersByTimeAsync(SIGN_IN_TIMEOUT_MS);
    await outcome;
  }

  // The ended sign-in's tab is still open; its link reaches the new sign-in first.
  it.each([
    ["cancelled", "after", false],
    ["cancelled", "while", true],
    ["timed out", "after", false],
    ["timed out", "while", true],
  ] as const)(
    "a refused link of a %s sign-in's page leaves the new one waiting for its own page (arriving %s)",
    async (how, _when, during) => {
      account.exchange = (a) =>
        a.code === "old-page"
          ? { ok: false, code: "invalid_grant", error: "Code verifier does not match" }
          : { token: "opaque", expiresIn: 900 };
      const first = await startSignIn();
      await endLeavingItsTab(how, first.outcome);
      const release = native.hold("auth_exchange_code");
      const second = await startSignIn();
      native.bridge.deliver(LINK, { code: "old-page", error: null });
      await flush();
      if (during) native.bridge.deliver(LINK, { code: "new-page", error: null });
      release();
      await flush();
      if (!during) {
        expect(isSignInPending()).toBe(true);
        native.bridge.deliver(LINK, { code: "new-page", error: null });
      }
      expect(await second.outcome).toEqual({ ok: true });
      expect(native.calls("auth_exchange_code").map((a) => a.code)).toEqual(["old-page", "new-page"]);
      expect(native.secrets.get("account.token")).toBe("opaque");
    },
  );

  /** A sign-in that follows a cancelled one, its browser opened. */
  async function startAfterCancel() {
    const first = await startSignIn();
    cancelSignIn();
    await first.outcome;
    return startSignIn();
  }

  // Its own page's refusal cannot be told from the cancelled page's: shown at once, and the
  // end of the wait is that refusal, not a time-out.
  it.each([
    ["a device limit (JSON 4xx)", { ok: false, code: "device_limit", error: "Too many devices on this account" }],
    ["a JSON 5xx", { ok: false, code: "service_unavailable", error: "Sign-in service is restarting" }],
  ])("after a Cancel, a refusal of the new page's linked code shows at once and ends it: %s", async (_name, reply) => {
    account.exchange = () => reply;
    const { outcome } = await startAfterCancel();
    expect(signInRefusal()).toBeNull();
    native.bridge.deliver(LINK, { code: "new-page", error: null });
    await flush();
    expect(isSignInPending()).toBe(true);
    const refusal = signInRefusal();
    expect(refusal).toBeInstanceOf(AccountApiError);
    expect(refusal).toMatchObject({ code: reply.code, message: reply.error });
    await vi.advanceTimersByTimeAsync(SIGN_IN_TIMEOUT_MS);
    expect(await outcome).toEqual({ ok: false, error: refusal });
    expect([signInRefusal(), native.bridge.handlerCount(LINK), native.secrets.size]).toEqual([null, 0, 0]);
  });

  it("after a Cancel, an error link (the cancelled tab's) is shown and its own page's link still completes it", async () => {
    const { outcome } = await startAfterCancel();
    native.bridge.deliver(LINK, { code: null, error: "access_denied" });
    await flush();
    expect(isSignInPending()).toBe(true);
    expect(signInRefusal()).toMatchObject({ message: "access_denied" });
    native.bridge.deliver(LINK, { code: "new-page", error: null });
    expect(await outcome).toEqual({ ok: true });
    expect(native.calls("auth_exchange_code").map((a) => a.code)).toEqual(["new-page"]);
    expect(signInRefusal()).toBeNull();

    // Left alone, such a sign-in ends with the error it was shown, not with a time-out.
    const next = await startAfterCancel();
    native.bridge.deliver(LINK, { code: null, error: "access_denied" });
    await vi.advanceTimersByTimeAsync(SIGN_IN_TIMEOUT_MS);
    expect(await next.outcome).toMatchObject({ ok: false, error: { message: "access_denied" } });
  });

  it("times out after 5 minutes; a later link or code is ignored, and its tab's error does not end the next one", async () => {
    const { outcome } = await startSignIn();
    await vi.advanceTimersByTimeAsync(SIGN_IN_TIMEOUT_MS - 1);
    native.bridge.deliver(LINK, { code: null, error: null });
    await vi.advanceTimersByTimeAsync(1);
    const result = await outcome;
    expect(result).toMatchObject({ ok: false, error: { message: "Sign-in timed out. Please try again." } });
    expect(native.bridge.handlerCount(LINK)).toBe(0);
    native.bridge.deliver(LINK, { code: "late", error: null });
    expect(submitAuthCode("late")).toBe(false);
    await flush();
    expect(native.calls("auth_exchange_code")).toEqual([]);
    expect(native.secrets.size).toBe(0);
    expect(useSettingsStore.getState().accountConnected).toBe(false);

    // The timed-out tab declined after all; the new sign-in goes on to its own page's code.
    const next = await startSignIn();
    native.bridge.deliver(LINK, { code: null, error: "access_denied" });
    await flush();
    expect([isSignInPending(), signInRefusal()?.message]).toEqual([true, "access_denied"]);
    expect(submitAuthCode("own-page")).toBe(true);
    expect(await next.outcome).toEqual({ ok: true });
    expect(native.calls("auth_exchange_code").map((a) => a.code)).toEqual(["own-page"]);
  });

  it("a time-out while the code is exchanged does not end it: the exchange succeeds, and the next sign-in's error link ends that one", async () => {
    const release = native.hold("auth_exchange_code");
    const { outcome } = await startSignIn();
    native.bridge.deliver(LINK, { code: "abc", error: null });
    await flush();
    expect(native.calls("auth_exchange_code")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(SIGN_IN_TIMEOUT_MS);
    release();
    expect(await outcome).toEqual({ ok: true });
    expect(useSettingsStore.getState().accountConnected).toBe(true);

    // Not marked as timed out: no tab of it is left open, so an error link is this one's own.
    const next = await startSignIn();
    native.bridge.deliver(LINK, { code: null, error: "access_denied" });
    await flush();
    expect(isSignInPending()).toBe(false);
    expect(await next.outcome).toMatchObject({ ok: false, error: { message: "access_denied" } });
  });

  it.each([
    [{ code: "abc", error: "access_denied" }, "access_denied"],
    [{ code: null, error: "User cancelled" }, "User cancelled"],
  ])("a link with an error rejects with its text: %j", async (payload, message) => {
    const { outcome } = await startSignIn();
    // Neither a code nor an error: ignored.
    native.bridge.deliver(LINK, { code: "", error: "" });
    native.bridge.deliver(LINK, payload);
    expect(await outcome).toMatchObject({ ok: false, error: { message } });
    expect(native.calls("auth_exchange_code")).toEqual([]);
    expect(native.bridge.handlerCount(LINK)).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a code that arrives before the subscription completes removes the listener at once", async () => {
    native.on("launch_target", () => {
      expect(submitAuthCode("early")).toBe(true);
      return null;
    });
    await signIn();
    expect(native.calls("auth_exchange_code").map((a) => a.code)).toEqual(["early"]);
    expect(native.bridge.handlerCount(LINK)).toBe(0);
  });

  it("a refused exchange stores nothing and keeps the stored credential on a reply without refresh", async () => {
    native.secrets.set("account.refresh", "older");
    account.exchange = () => ({ ok: false, code: "invalid_grant", error: "Code expired" });
    let { outcome } = await startSignIn();
    expect(submitAuthCode("c1")).toBe(true);
    const failed = await outcome;
    expect(failed.ok).toBe(false);
    expect(!failed.ok && failed.error).toBeInstanceOf(AccountApiError);
    expect(failed).toMatchObject({ error: { code: "invalid_grant", message: "Code expired" } });
    expect([...native.secrets.keys()]).toEqual(["account.refresh"]);
    expect(useSettingsStore.getState().accountConnected).toBe(false);

    account.exchange = () => ({ token: "opaque", expiresIn: 900 });
    ({ outcome } = await startSignIn());
    expect(submitAuthCode("c2")).toBe(true);
    expect(await outcome).toEqual({ ok: true });
    expect(native.secrets.get("account.token")).toBe("opaque");
    expect(native.secrets.get("account.refresh")).toBe("older");
    // An opaque token carries no e-mail.
    expect(useSettingsStore.getState()).toMatchObject({ accountConnected: true, accountEmail: null });
  });

  it("a browser that cannot be opened ends the wait at once", async () => {
    native.fail("launch_target", { code: "LAUNCH", message: "launch error: no handler" });
    await expect(signIn()).rejects.toMatchObject({ code: "LAUNCH" });
    expect(native.bridge.handlerCount(LINK)).toBe(0);
    expect(submitAuthCode("x")).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("refuses outside the desktop shell and for a base URL that would leak the credentials", async () => {
    removeBridge();
    await expect(signIn()).rejects.toThrow("Sign-in requires the desktop app.");
    native = installFakeNative();
    installFakeAccount(native);
    useSettingsStore.setState({ accountBaseUrl: "http://accounts.example.com" });
    await expect(signIn()).rejects.toThrow(ACCOUNT_BASE_URL_REFUSED);
    expect(native.bridge.calls).toEqual([]);
  });
});
