// Which API keys the page stores. The key travels as a header value, which fetch refuses when
// it holds a control character or one beyond Latin-1 (a zero-width space pasted with the key);
// such a key would fail every request before it is sent.

import { AppError } from "@/shell";

export const API_KEY_UNSENDABLE =
  "That API key holds a character that cannot be sent (often an invisible one picked up when copying) — paste it again.";

/** Whether fetch (and the native side) can carry the text in a header: tab, or 0x20 to 0xFF but DEL. */
export function fitsHeaderValue(text: string): boolean {
  for (const ch of text) {
    const c = ch.codePointAt(0) ?? 0;
    if ((c < 0x20 && c !== 0x09) || c === 0x7f || c > 0xff) return false;
  }
  return true;
}

/** Refuses a key no request could carry, before it is stored. */
export function assertSendableApiKey(key: string): void {
  if (!fitsHeaderValue(key)) throw new AppError("INVALID", API_KEY_UNSENDABLE);
}
