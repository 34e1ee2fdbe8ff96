// The browser sign-in as the Account card and the session-expired overlay drive it: the
// running flag, the pasted code and the error text shown in place.

import { useState } from "react";
import { signIn, submitAuthCode } from "@/account";
import { AccountApiError } from "@/lib/api";

export const CODE_MISMATCH = "That code didn't match a pending sign-in.";

/** An account error shows its code after its text; any other error its message. */
export function accountErrorText(error: unknown): string {
  if (error instanceof AccountApiError) return `${error.message} (${error.code})`;
  return error instanceof Error ? error.message : String(error);
}

export function useAccountSignIn() {
  const [signingIn, setSigningIn] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [code, setCode] = useState("");

  const start = async (provider?: string) => {
    setError(null);
    setSigningIn(true);
    try {
      await signIn(provider);
    } catch (e) {
      setError(accountErrorText(e));
    } finally {
      setSigningIn(false);
      setCode("");
    }
  };

  const submit = () => {
    if (code.trim() === "") return;
    setError(null);
    if (submitAuthCode(code)) setCode("");
    else setError(CODE_MISMATCH);
  };

  return { signingIn, error, setError, code, setCode, start, submit };
}
