// Checks of the account service's token replies. The native commands hand the service's JSON
// back unchanged, refusals included, so the facade turns a refusal into an AccountApiError here.

/** A refused account call: the service's `code` (else "unknown") and its text. */
export class AccountApiError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = "AccountApiError";
    this.code = code;
  }
}

export interface MintedToken {
  token: string;
  expiresIn: unknown;
}

export interface ExchangedToken extends MintedToken {
  /** Present only when the reply carried a text `refresh`. */
  refresh?: string;
}

type Reply = Record<string, unknown>;

const text = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);

function checked(reply: unknown, emptyText: string, refusedText: string): Reply {
  if (typeof reply !== "object" || reply === null || Array.isArray(reply)) {
    throw new AccountApiError("unknown", emptyText);
  }
  const r = reply as Reply;
  if (r.ok === false) {
    throw new AccountApiError(text(r.code) ?? "unknown", text(r.error) ?? text(r.code) ?? refusedText);
  }
  // A reply without a token would store nothing usable: it counts as empty.
  if (text(r.token) === undefined) throw new AccountApiError("unknown", emptyText);
  return r;
}

/** The mint reply's checks; `pick` gets only a reply that is an object and no refusal. */
function unwrapAccountResponse<T>(reply: unknown, pick: (reply: Reply) => T): T {
  return pick(checked(reply, "empty account response", "account error"));
}

export function mintedToken(reply: unknown): MintedToken {
  return unwrapAccountResponse(reply, (r) => ({ token: r.token as string, expiresIn: r.expiresIn }));
}

export function exchangedToken(reply: unknown): ExchangedToken {
  const r = checked(reply, "empty token response", "sign-in failed");
  const out: ExchangedToken = { token: r.token as string, expiresIn: r.expiresIn };
  if (typeof r.refresh === "string") out.refresh = r.refresh;
  return out;
}
