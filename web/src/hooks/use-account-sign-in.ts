// The browser sign-in as the Account card and the session-expired overlay drive it: the
// running flag and the refusal it waits on past (the account module's, so they hold across
// remounts), the pasted code and the error text shown in place.

import { useEffect, useState, useSyncExternalStore } from "react";
import {
  cancelSignIn,
  isSignInPending,
  onSignInPendingChange,
  pendingSignIn,
  signIn,
  SignInCancelledError,
  signInRefusal,
  submitAuthCode,
} from "@/account";
import { AccountApiError } from "@/lib/api";

const CODE_MISMATCH = "That code didn't match a pending sign-in.";

/** An account error shows its code after its text; any other error its message. */
export function accountErrorText(error: unknown): string {
  if (error instanceof AccountApiError) return `${error.message} (${error.code})`;
  return error instanceof Error ? error.message : String(error);
}

export function useAccountSignIn() {
  const signingIn = useSyncExternalStore(onSignInPendingChange, isSignInPending);
  const refusal = useSyncExternalStore(onSignInPendingChange, signInRefusal);
  const hint = refusal !== null ? accountErrorText(refusal) : null;
  const [error, setError] = useState<string | null>(null);
  const [code, setCode] = useState("");

  // Shown while a sign-in started elsewhere (or before a remount) is pending: follow its
  // outcome, so its failure shows here too.
  useEffect(() => {
    const pending = pendingSignIn();
    if (pending === null) return;
    let mounted = true;
    pending.then(
      () => {
        if (mounted) setCode("");
      },
      (e: unknown) => {
        if (!mounted) return;
        if (!(e instanceof SignInCancelledError)) setError(accountErrorText(e));
        setCode("");
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  const start = async (provider?: string) => {
    setError(null);
    try {
      await signIn(provider);
    } catch (e) {
      if (!(e instanceof SignInCancelledError)) setError(accountErrorText(e));
    } finally {
      setCode("");
    }
  };

  const cancel = () => {
    setError(null);
    cancelSignIn();
  };

  const submit = () => {
    if (code.trim() === "") return;
    setError(null);
    if (submitAuthCode(code)) setCode("");
    else setError(CODE_MISMATCH);
  };

  return { signingIn, hint, error, setError, code, setCode, start, submit, cancel };
}
