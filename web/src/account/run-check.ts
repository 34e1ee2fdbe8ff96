// The account check before a live run: a connected account's desktop token is re-minted first,
// so the run's managed calls start on a fresh token. A failed re-mint still lets the run start
// on the token it kept; a refused one has ended the session, and its dialog says so.

import { api } from "@/lib/api";
import { SETTING_KEYS as K } from "@/settings/settings-keys";
import { useSettingsStore } from "@/stores/settings-store";
import { refreshToken } from "./session";

/** "ready": the run may start; "expired": the session ended; "unverified": no token is left. */
export type RunAccountCheck = "ready" | "expired" | "unverified";

/** Re-mints a connected account's token before a run; `onVerifying` spans the re-mint. */
export async function checkAccountForRun(onVerifying: (busy: boolean) => void): Promise<RunAccountCheck> {
  if (!useSettingsStore.getState().accountConnected) return "ready";
  onVerifying(true);
  const token = await refreshToken().catch(() => null);
  onVerifying(false);
  if (token !== null) return "ready";
  if (useSettingsStore.getState().sessionExpired) return "expired";
  const stored = await api.secrets.get(K.accountToken).catch(() => null);
  return stored === null || stored === "" ? "unverified" : "ready";
}
