// Browser sign-in with PKCE: the service's sign-in page opens in the system browser and the
// code comes back as the event "deep-link:auth" or is pasted by the user. One sign-in is
// pending at a time, here and not in the components that start it: a request while one is
// pending joins it, so one link is exchanged once, with the verifier of the page it came from.
// The deep link, a pasted code and the 5-minute time-out race for it and only the first counts,
// except after a Cancel or a time-out: that sign-in's tab may still send its link, whose code the
// service refuses with this verifier, or an error (the user declined there). Neither can be told from a
// refusal of this sign-in's own page, so either leaves the sign-in waiting for its own link or
// code, shown as its refusal meanwhile; a time-out then ends with that refusal rather than
// "timed out". A time-out counts as one only when it ends a wait: while a code is exchanged
// the exchange decides, and a sign-in it completes is not marked as timed out. The user can
// cancel the pending sign-in (a closed tab, the wrong provider) until its exchange has
// answered: its wait ends at once, its page's link and code are refused afterwards, and nothing
// of it is stored.

import { AccountApiError, api, listenEvent, type PkcePair } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { createSubscriptions } from "@/lib/subscriptions";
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

/** A code as it arrived: from the deep link, or pasted by the user. */
interface ArrivedCode {
  value: string;
  linked: boolean;
}

interface PendingSignIn {
  /**
   * The next code. The first to arrive counts; while it is exchanged no paste is taken, and
   * a link that arrives is kept (the latest) for the next call, after a refused exchange.
   */
  next(): Promise<ArrivedCode>;
  /** Ends the wait with `reason`: the awaited code, or the next one asked for, rejects. */
  fail: (reason: Error) => void;
  /** Notes a refusal the sign-in waits on past: shown meanwhile, and the time-out ends with it. */
  refused: (reason: Error) => void;
  /** Stops listening: the page's later links and codes are refused. */
  close(): void;
}

function startPendingSignIn(
  afterCancel: boolean,
  onRefused: (reason: Error) => void,
  onTimedOut: () => void,
): PendingSignIn {
  let closed = false;
  /** Why the wait ended; `timedOut` when the time-out ended it. */
  let failure: { reason: Error; timedOut: boolean } | null = null;
  let lastRefusal: Error | null = null;
  const subscriptions = createSubscriptions();
  let waiter: { resolve: (code: ArrivedCode) => void; reject: (reason: Error) => void } | null = null;
  /** Arrived and not yet handed out. */
  let held: ArrivedCode | null = null;
  /** A handed-out code is being exchanged. */
  let exchanging = false;

  const paste = (value: string) => {
    take({ value, linked: false });
  };
  const stopTakingPastes = () => {
    if (pendingAuthCodeHandler === paste) pendingAuthCodeHandler = null;
  };
  function take(code: ArrivedCode) {
    if (closed) return;
    const w = waiter;
    if (w !== null) {
      waiter = null;
      exchanging = true;
      stopTakingPastes();
      w.resolve(code);
    } else if (held === null || (exchanging && code.linked)) {
      held = code;
      stopTakingPastes();
    }
  }
  const close = () => {
    if (closed) return;
    closed = true;
    stopTakingPastes();
    subscriptions.close();
    clearTimeout(timer);
  };
  /**
   * Ends the wait. A time-out counts as ending the sign-in only when it rejects a wait: the one
   * under way, or the next one asked for. While a code is exchanged it stops the listening, and
   * the exchange still decides: its success ends the sign-in well, not timed out.
   */
  const endWait = (reason: Error, timedOut: boolean) => {
    if (closed) return;
    failure = { reason, timedOut };
    const w = waiter;
    waiter = null;
    close();
    if (w !== null) {
      if (timedOut) onTimedOut();
      w.reject(reason);
    }
  };
  const fail = (reason: Error) => {
    endWait(reason, false);
  };
  const refused = (reason: Error) => {
    if (closed) return;
    lastRefusal = reason;
    onRefused(reason);
  };
  const timer = setTimeout(() => {
    endWait(lastRefusal ?? new Error("Sign-in timed out. Please try again."), true);
  }, SIGN_IN_TIMEOUT_MS);
  pendingAuthCodeHandler = paste;

  // Without the link the pasted code and the time-out still settle the sign-in.
  void subscriptions.add(
    listenEvent("deep-link:auth", (payload: DeepLinkAuth | null) => {
      const error = typeof payload?.error === "string" ? payload.error : "";
      const value = typeof payload?.code === "string" ? payload.code : "";
      if (error !== "") {
        if (afterCancel) refused(new Error(error));
        else fail(new Error(error));
      } else if (value !== "") take({ value, linked: true });
    }),
  );

  return {
    next() {
      if (failure !== null) {
        if (failure.timedOut) onTimedOut();
        return Promise.reject(failure.reason);
      }
      const code = held;
      if (code !== null) {
        held = null;
        exchanging = true;
        return Promise.resolve(code);
      }
      exchanging = false;
      pendingAuthCodeHandler = paste;
      return new Promise<ArrivedCode>((resolve, reject) => {
        waiter = { resolve, reject };
      });
    },
    fail,
    refused,
    close,
  };
}

/** The sign-in in progress, from the first step to the stored token; null when none runs. */
let current: Promise<void> | null = null;
/** Whether the last sign-in ended cancelled or timed out: its browser tab may still send its link. */
let lastCancelled = false;
/** Cancels the sign-in in progress (false when it can no longer be); null when none runs. */
let cancelCurrent: (() => boolean) | null = null;
/** The last refusal the sign-in in progress waits on past; null when none. */
let currentRefusal: Error | null = null;
const pendingListeners = new Set<() => void>();

function notifyPending() {
  for (const listener of pendingListeners) listener();
}

function setCurrent(next: Promise<void> | null) {
  current = next;
  currentRefusal = null;
  notifyPending();
}

export function isSignInPending(): boolean {
  return current !== null;
}

/**
 * What the sign-in in progress was last refused with while it waits on for its own page's
 * link (after a Cancel); null when nothing was, or none runs.
 */
export function signInRefusal(): Error | null {
  return currentRefusal;
}

/** The sign-in in progress, to follow its outcome; null when none runs. */
export function pendingSignIn(): Promise<void> | null {
  return current;
}

/** Calls `listener` whenever a sign-in starts, ends or is refused; returns the unsubscribe function. */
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
  // Set once the exchange has answered: the token is then being stored, and stays.
  let committed = false;
  const cancelled = new Promise<never>((_, reject) => {
    controller.signal.addEventListener("abort", () => {
      reject(new SignInCancelledError());
    });
  });
  const commit = () => {
    committed = true;
  };
  // Its page may still be open in the browser, as after a Cancel.
  let timedOut = false;
  const onTimedOut = () => {
    timedOut = true;
  };
  const afterCancel = lastCancelled;
  const onRefused = (reason: Error) => {
    if (current !== run) return;
    currentRefusal = reason;
    notifyPending();
  };
  const run = Promise.race([
    browserSignIn(controller.signal, commit, afterCancel, onRefused, onTimedOut, provider),
    cancelled,
  ]).finally(() => {
    if (current !== run) return;
    lastCancelled = controller.signal.aborted || timedOut;
    cancelCurrent = null;
    setCurrent(null);
  });
  cancelCurrent = () => {
    if (committed) return false;
    controller.abort();
    return true;
  };
  setCurrent(run);
  return run;
}

/**
 * Ends the sign-in in progress as cancelled; false when none runs, or when its exchange has
 * answered (it then goes on to store the token).
 */
export function cancelSignIn(): boolean {
  return cancelCurrent?.() ?? false;
}

async function browserSignIn(
  signal: AbortSignal,
  commit: () => void,
  afterCancel: boolean,
  onRefused: (reason: Error) => void,
  onTimedOut: () => void,
  provider?: string,
): Promise<void> {
  const stopIfCancelled = () => {
    if (signal.aborted) throw new SignInCancelledError();
  };
  if (!isDesktopShell()) throw new Error("Sign-in requires the desktop app.");
  const base = accountBase();
  assertAccountBaseUrl(base);
  const deviceId = await getDeviceId();
  const pkce = await api.auth.pkceBegin();
  stopIfCancelled();
  const pending = startPendingSignIn(afterCancel, onRefused, onTimedOut);
  signal.addEventListener("abort", () => {
    pending.fail(new SignInCancelledError());
  });
  try {
    await api.launcher.launch("url", signInUrl(base, pkce, provider));
  } catch (error) {
    // The browser never opened: nothing can come back, so end the wait at once.
    pending.fail(error instanceof Error ? error : new Error(String(error)));
  }
  try {
    for (;;) {
      const code = await pending.next();
      let reply;
      try {
        reply = await api.auth.exchangeCode(base, code.value, pkce.verifier, deviceId, DEVICE_NAME);
      } catch (error) {
        // After a Cancel or a time-out, a link may come from the ended sign-in's page, whose code the
        // service refuses with this verifier: this sign-in waits on for its own page, showing
        // the refusal, since it may as well be its own page's (a device limit, say).
        if (afterCancel && code.linked && error instanceof AccountApiError && !signal.aborted) {
          pending.refused(error);
          continue;
        }
        throw error;
      }
      // A sign-in cancelled while its code was exchanged stores nothing.
      stopIfCancelled();
      commit();
      await storeDesktopToken(reply.token, reply.refresh);
      return;
    }
  } finally {
    pending.close();
  }
}

/** Completes the pending sign-in with a pasted code; false when blank or none is pending. */
export function submitAuthCode(code: string): boolean {
  const trimmed = code.trim();
  const handler = pendingAuthCodeHandler;
  if (trimmed === "" || handler === null) return false;
  handler(trimmed);
  return true;
}
