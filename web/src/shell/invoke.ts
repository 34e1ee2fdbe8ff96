// Calls of named commands through the native bridge. Every failure, whether a command error,
// a refusal by the shell or a page without a bridge, reaches the caller as an AppError. Every
// call, events included, leaves the page here, with its strings made well-formed.

import { toWellFormed } from "./well-formed";

/** A failed command call; `code` is the native error kind or "UNKNOWN". */
export class AppError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = "AppError";
    this.code = code;
  }
}

/** The injected bridge; throws an AppError when the page runs outside the shell. */
export function bridge(): BmlBridge {
  const injected = typeof window === "undefined" ? undefined : window.__BML__;
  if (injected === undefined) {
    throw new AppError("UNKNOWN", "The desktop bridge is not available in this page.");
  }
  return injected;
}

function describe(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  try {
    // undefined for values JSON has no form for (functions, undefined)
    const json = JSON.stringify(reason) as string | undefined;
    return json ?? String(reason);
  } catch {
    return String(reason);
  }
}

/** Turns whatever a bridge call rejected with into an AppError. */
export function toAppError(reason: unknown): AppError {
  if (reason instanceof AppError) return reason;
  if (typeof reason === "object" && reason !== null) {
    const { code, message } = reason as { code?: unknown; message?: unknown };
    if (typeof code === "string" && typeof message === "string") {
      return new AppError(code, message);
    }
  }
  return new AppError("UNKNOWN", describe(reason));
}

/**
 * Calls `command` with `args` and resolves with its result, unchecked as `T`.
 * Rejects only with an AppError.
 */
export async function invoke<T = unknown>(command: string, args?: object): Promise<T> {
  const target = bridge();
  try {
    return (await target.invoke(command, toWellFormed(args))) as T;
  } catch (reason) {
    throw toAppError(reason);
  }
}
