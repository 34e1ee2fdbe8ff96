// What the page reads from a desktop token: only an e-mail, from its second "."-separated
// segment when that is base64url JSON. The token is otherwise opaque.

export function emailFromToken(token: string | null | undefined): string | null {
  if (token === null || token === undefined || token === "") return null;
  const segments = token.split(".");
  if (segments.length < 2) return null;
  let base64 = (segments[1] ?? "").replace(/-/g, "+").replace(/_/g, "/");
  while (base64.length % 4 !== 0) base64 += "=";
  try {
    const binary = atob(base64);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const payload: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
    if (typeof payload !== "object" || payload === null) return null;
    const email = (payload as Record<string, unknown>).email;
    return typeof email === "string" ? email : null;
  } catch {
    return null;
  }
}
