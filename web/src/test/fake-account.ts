// The account service's three commands on a fake native core: a fixed PKCE pair, and code
// exchange and mint answered by replaceable functions (a reply, or a thrown native error).

import type { FakeNative, Handler } from "./fake-native";

export const PKCE = { verifier: "v".repeat(43), challenge: "c".repeat(43), method: "S256" };

const base64url = (text: string) =>
  btoa(String.fromCharCode(...new TextEncoder().encode(text)))
    .replace(/\+/g, "-")
    .replace(/\//g, "_")
    .replace(/=+$/, "");

/** A desktop token shaped like a JSON web token whose payload is `payload`. */
export function tokenFor(payload: object, tag = "sig"): string {
  return `${base64url('{"alg":"none"}')}.${base64url(JSON.stringify(payload))}.${tag}`;
}

export interface FakeAccount {
  exchange: Handler;
  mint: Handler;
}

export function installFakeAccount(native: FakeNative): FakeAccount {
  const account: FakeAccount = {
    exchange: () => ({ token: tokenFor({ email: "ada@example.com" }), expiresIn: 900, refresh: "refresh-1" }),
    mint: () => ({ token: tokenFor({ email: "ada@example.com" }, "minted"), expiresIn: 900 }),
  };
  native.on("auth_pkce_begin", () => PKCE);
  native.on("auth_exchange_code", (a) => account.exchange(a));
  native.on("account_mint_token", (a) => account.mint(a));
  return account;
}
