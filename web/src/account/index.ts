// The account code's entry: puts its actions on the settings store and its start-up step into
// the store's refresh. Called once by the main window's start-up hook.

import { setAccountStartupStep, useSettingsStore } from "@/stores/settings-store";
import { accountStartupStep, connectAccount, disconnectAccount, refreshToken } from "./session";
import { signIn, submitAuthCode } from "./sign-in";

export { ACCOUNT_BASE_URL_REFUSED, isAcceptedAccountBaseUrl } from "@/settings/account-base-url";
export { checkAccountForRun, type RunAccountCheck } from "./run-check";
export * from "./session";
export {
  cancelSignIn,
  isSignInPending,
  onSignInPendingChange,
  pendingSignIn,
  signIn,
  SignInCancelledError,
  signInRefusal,
  signInUrl,
  submitAuthCode,
} from "./sign-in";
export { emailFromToken } from "./token";

/** The re-mint period of the desktop token while an account is connected. */
export const TOKEN_REMINT_INTERVAL_MS = 600_000;

export function installAccount(): void {
  setAccountStartupStep(accountStartupStep);
  useSettingsStore.setState({ signIn, submitAuthCode, connectAccount, refreshToken, disconnectAccount });
}
