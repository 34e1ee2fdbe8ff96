// Browser sign-in with PKCE: the service's sign-in page opens in the system browser and the
// code comes back as the event "deep-link:auth" or is pasted by the user. One sign-in is
// pending at a time, here and not in the components that start it: a request while one is
// pending joins it, so one link is exchanged once, with the verifier of the page it came from.
// The deep link, a pasted code and the 5-minute time-out race for it and only the first counts.
// The user can cancel the pending sign-in (a closed tab, the wrong provider): its wait ends at
// once, its page's link and code are refused afterwards, and nothing of it is stored.

import { api, listenEvent, type PkcePair, type UnlistenFn } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { getDeviceId } from "@/stores/settings-store";
import { assertAccountBaseUrl } from "@/settings/account-base-url";
import { accountBase, DEVICE_NAME, storeDesktopToken } from "./session";

export const SIGN_IN_TIMEOUT_MS = 300_000;

/** The end of a sign-in the user cancelled; shown as no error. */
export class SignInCancelledError extends Error {
  override readonly name = "SignInCancelledError";
  constructor() {
    super("Sign-in cancelled.");
  }
}
/** The app's own URL scheme, so the sign-in page can hand the code back as a link. */
const APP_URL_SCHEME = "brindlemark";

interface DeepLinkAuth {
  code?: unknown;
  error?: unknown;
}

/** Resolves the sign-in in progress with a code, or nothing while none is pending. */
let pendingAuthCodeHandler: ((code: string) => void) | null = null;

export function signInUrl(base: string, pkce: PkcePair, provider?: string): string {
  const url = new URL(`${base}/authorize`);
  url.searchParams.set("desktop", "1");
  url.searchParams.set("challenge", pkce.challenge);
  url.searchParams.set("method", pkce.method);
  url.searchParams.set("scheme", APP_URL_SCHEME);
  if (provider === "google") url.searchParams.set("provider", "google");
  return url.toString();
}

interface PendingSignIn {
  code: Promise<string>;
  fail: (reason: unknown) => void;
}

function startPendingSignIn(): PendingSignIn {
  let settled = false;
  let unlisten: UnlistenFn | null = null;
  let resolveCode!: (code: string) => void;
  let rejectCode!: (reason: unknown) => void;
  const code = new Promise<string>((resolve, reject) => {
    resolveCode = resolve;
    rejectCode = reject;
  });

  const handler = (value: string) => {
    settle(() => {
      resolveCode(value);
    });
  };
  function settle(outcome: () => void) {
    if (settled) return;
    settled = true;
    if (pendingAuthCodeHandler === handler) pendingAuthCodeHandler = null;
    unlisten?.();
    clearTimeout(timer);
    outcome();
  }
  const fail = (reason: unknown) => {
    settle(() => {
      rejectCode(reason);
    });
  };
  const timer = setTimeout(() => {
    fail(new Error("Sign-in timed out. Please try again."));
  }, SIGN_IN_TIMEOUT_MS);
  pendingAuthCodeHandler = handler;

  listenEvent("deep-link:auth", (payload: DeepLinkAuth | null) => {
    const error = typeof payload?.error === "string" ? payload.error : "";
    const value = typeof payload?.code === "string" ? payload.code : "";
    if (error !== "") fail(new Error(error));
    else if (value !== "") handler(value);
  }).then(
    (off) => {
      if (settled) off();
      else unlisten = off;
    },
    // Without the link the pasted code and the time-out still settle the sign-in.
    () => undefined,
  );
  return { code, fail };
}

/** The sign-in in progress, from the first step to the stored token; null when none runs. */
let current: Promise<void> | null = null;
/** Cancels the sign-in in progress; null when none runs. */
let cancelCurrent: (() => void) | null = null;
const pendingListeners = new Set<() => void>();

function setCurrent(next: Promise<void> | null) {
  current = next;
  for (const listener of pendingListeners) listener();
}

export function isSignInPending(): boolean {
  return current !== null;
}

/** The sign-in in progress, to follow its outcome; null when none runs. */
export function pendingSignIn(): Promise<void> | null {
  return current;
}

/** Calls `listener` whenever a sign-in starts or ends; returns the unsubscribe function. */
export function onSignInPendingChange(listener: () => void): () => void {
  pendingListeners.add(listener);
  return () => {
    pendingListeners.delete(listener);
  };
}

/**
 * Signs in through the browser; resolves once the exchanged token is stored. While a sign-in
 * is pending, a further call joins it (whatever its provider) instead of opening another page.
 */
export function signIn(provider?: string): Promise<void> {
  if (current !== null) return current;
  const controller = new AbortController();
  const cancelled = new Promise<never>((_, reject) => {
    controller.signal.addEventListener("abort", () => {
      reject(new SignInCancelledError());
    });
  });
  const run = Promise.race([browserSignIn(controller.signal, provider), cancelled]).finally(() => {
    if (current !== run) return;
    cancelCurrent = null;
    setCurrent(null);
  });
  cancelCurrent = () => {
    controller.abort();
  };
  setCurrent(run);
  return run;
}

/** Ends the sign-in in progress as cancelled; false when none runs. */
export function cancelSignIn(): boolean {
  const cancel = cancelCurrent;
  if (cancel === null) return false;
  cancel();
  return true;
}

async function browserSignIn(signal: AbortSignal, provider?: string): Promise<void> {
  const stopIfCancelled = () => {
    if (signal.aborted) throw new SignInCancelledError();
  };
  if (!isDesktopShell()) throw new Error("Sign-in requires the desktop app.");
  const base = accountBase();
  assertAccountBaseUrl(base);
  const deviceId = await getDeviceId();
  const pkce = await api.auth.pkceBegin();
  stopIfCancelled();
  const pending = startPendingSignIn();
  signal.addEventListener("abort", () => {
    pending.fail(new SignInCancelledError());
  });
  try {
    await api.launcher.launch("url", signInUrl(base, pkce, provider));
  } catch (error) {
    // The browser never opened: nothing can come back, so end the wait at once.
    pending.fail(error);
  }
  const code = await pending.code;
  const reply = await api.auth.exchangeCode(base, code, pkce.verifier, deviceId, DEVICE_NAME);
  // A sign-in cancelled while its code was exchanged stores nothing.
  stopIfCancelled();
  await storeDesktopToken(reply.token, reply.refresh);
}

/** Completes the pending sign-in with a pasted code; false when blank or none is pending. */
export function submitAuthCode(code: string): boolean {
  const trimmed = code.trim();
  const handler = pendingAuthCodeHandler;
  if (trimmed === "" || handler === null) return false;
  handler(trimmed);
  return true;
}
