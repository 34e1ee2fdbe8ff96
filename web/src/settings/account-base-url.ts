// Which account service addresses the page accepts. The service receives the desktop token and
// the sign-in credential as bearers, so only https, or plain http to this computer, will do.

const LOOPBACK_NAMES = new Set(["localhost", "[::1]"]);

export const ACCOUNT_BASE_URL_REFUSED =
  "The web app URL must start with https:// (http:// only for localhost or 127.0.0.1).";

function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  // The URL parser has already written IPv4 hosts in dotted-decimal form.
  return LOOPBACK_NAMES.has(host) || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

/** True for an absolute https URL, or an http URL whose host is a loopback address. */
export function isAcceptedAccountBaseUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.hostname === "") return false;
  if (parsed.protocol === "https:") return true;
  return parsed.protocol === "http:" && isLoopbackHost(parsed.hostname);
}

/** Throws the refusal text for an address that must not receive the account's credentials. */
export function assertAccountBaseUrl(url: string): void {
  if (!isAcceptedAccountBaseUrl(url)) throw new Error(ACCOUNT_BASE_URL_REFUSED);
}
