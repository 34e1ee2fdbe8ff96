// The three primitives every facade method stands on: one command call, one event
// subscription and one fire-and-forget broadcast.

import { isDesktopShell } from "@/lib/desktop";
import { emit, invoke, listen, type Emit, type Listen, type UnlistenFn } from "@/shell";

export { AppError } from "@/shell";
export type { Emit, Listen, UnlistenFn };

/** Calls a named command; every failure rejects with an AppError (code "UNKNOWN" outside it). */
export function invokeCommand<T = unknown>(name: string, args?: object): Promise<T> {
  return invoke<T>(name, args);
}

/** Subscribes to `name` from any source; callers check `isDesktopShell` themselves. */
export const listenEvent: Listen = (name, handler) => listen(name, handler);

/** Sends `name` to every window without waiting; nothing outside the shell; failures dropped. */
export const emitEvent: Emit<void> = (name, payload) => {
  if (!isDesktopShell()) return;
  emit(name, payload).catch(() => undefined);
};
