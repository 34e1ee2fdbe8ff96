// The managed-service account session: the stored desktop token, its re-mint, expiry, connect
// and sign-out. Other code that calls the managed service takes the token and the base address
// from here and calls `refreshToken` after an unauthorized reply.
//
// Secrets are changed only after a successful exchange or mint. Nothing here writes a token
// or a credential to the console.

import { setProxyToken } from "@/ai/choice";
import { accountBaseUrl } from "@/ai/managed";
import { AccountApiError, api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { maskSecrets } from "@/logs/log-masking";
import { SETTING_KEYS as K } from "@/settings/settings-keys";
import { applyAccountState, getDeviceId, storedDeviceId, useSettingsStore } from "@/stores/settings-store";
import { emailFromToken } from "./token";

/** The device name every exchange and mint sends. */
export const DEVICE_NAME = "Brindlemark Desktop";

const REDACTED = "__redacted__";

/** The account service's base address: the stored one, else the default, without trailing "/". */
export function accountBase(): string {
  return accountBaseUrl();
}

/** Hands the current desktop token (or nothing) to the managed-service provider. */
function pushProxyToken(token: string | null): void {
  setProxyToken(token);
}

/** Marks the account connected, keeping the e-mail already known when the token has none. */
function applyAccountSession(email: string | null): void {
  applyAccountState({
    accountConnected: true,
    accountEmail: email ?? useSettingsStore.getState().accountEmail,
    sessionExpired: false,
  });
}

// Counts sign-outs and expiries, so that a re-mint that was already under way when the session
// ended does not bring it back.
let sessionEnds = 0;

/** The service refused the re-mint credential: forget the session and ask for a new sign-in. */
export async function expireAccountSession(): Promise<void> {
  if (useSettingsStore.getState().sessionExpired) return;
  sessionEnds++;
  pushProxyToken(null);
  applyAccountState({ sessionExpired: true, accountConnected: false, accountEmail: null });
  await Promise.allSettled([api.secrets.delete(K.accountToken), api.secrets.delete(K.accountRefresh)]);
}

export async function disconnectAccount(): Promise<void> {
  sessionEnds++;
  await api.secrets.delete(K.accountToken);
  await api.secrets.delete(K.accountRefresh);
  pushProxyToken(null);
  applyAccountState({ accountConnected: false, accountEmail: null, sessionExpired: false });
}

/** Stores a freshly issued desktop token and makes the session live with it. */
export async function storeDesktopToken(token: string, refresh?: string): Promise<void> {
  await api.secrets.set(K.accountToken, token);
  if (refresh !== undefined) await api.secrets.set(K.accountRefresh, refresh);
  pushProxyToken(token);
  applyAccountSession(emailFromToken(token));
}

export async function connectAccount(connectToken: string): Promise<void> {
  const credential = connectToken.trim();
  if (credential === "") throw new Error("Paste your account token from the web dashboard first.");
  const deviceId = await getDeviceId();
  const { token } = await api.account.mintToken(accountBase(), credential, deviceId, DEVICE_NAME);
  await storeDesktopToken(token, credential);
}

/** The failure's text with every credential of this call and every token-like text masked. */
function safeText(error: unknown, secrets: readonly string[]): string {
  let text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  for (const secret of secrets) if (secret !== "") text = text.split(secret).join("[token]");
  return maskSecrets(text);
}

/**
 * Mints a new desktop token with the stored re-mint credential and stores it. Null outside
 * the desktop shell, without a credential, and on any failure: a refusal ("unauthorized",
 * "forbidden") expires the session, any other failure keeps it and warns on the console.
 */
export async function refreshToken(): Promise<string | null> {
  if (!isDesktopShell()) return null;
  const ends = sessionEnds;
  let credential = "";
  try {
    credential = (await api.secrets.get(K.accountRefresh)) ?? "";
    if (credential === "" || credential === REDACTED) return null;
    const deviceId = await storedDeviceId();
    const { token } = await api.account.mintToken(accountBase(), credential, deviceId, DEVICE_NAME);
    // Signed out or expired meanwhile: the session stays ended.
    if (ends !== sessionEnds) return null;
    await storeDesktopToken(token);
    return token;
  } catch (error) {
    if (error instanceof AccountApiError && (error.code === "unauthorized" || error.code === "forbidden")) {
      await expireAccountSession();
    } else {
      console.warn("[account] token re-mint failed transiently — keeping session:", safeText(error, [credential]));
    }
    return null;
  }
}

/** Start-up: with a token stored, read it for the e-mail; no service call is made. */
export async function accountStartupStep(): Promise<void> {
  const token = await api.secrets.get(K.accountToken);
  if (token === null || token === "") {
    applyAccountState({ accountConnected: false, accountEmail: null });
    return;
  }
  applyAccountSession(emailFromToken(token));
}
