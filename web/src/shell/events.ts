// Named events between native code and the windows that have the bridge ("main" and
// "assistant"). Payloads are JSON values.

import { bridge, invoke, toAppError } from "./invoke";

export type UnlistenFn = () => void;

/**
 * Calls `handler` with each payload of `event` until the returned function is called.
 * Unsubscribing twice is harmless. Rejects with an AppError outside the shell. Returns a
 * promise so that a subscription that later needs a round trip keeps the same signature.
 */
// The caller names the payload type; like a command result it is not checked here.
// eslint-disable-next-line @typescript-eslint/no-unnecessary-type-parameters
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  return new Promise((resolve, reject) => {
    try {
      const off = bridge().listen(event, (payload) => {
        handler(payload as T);
      });
      let active = true;
      // React effects may clean up more than once; only the first call reaches the bridge.
      resolve(() => {
        if (!active) return;
        active = false;
        off();
      });
    } catch (reason) {
      reject(toAppError(reason));
    }
  });
}

/** Sends `event` to every window with the bridge. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload });
}

/** Sends `event` to the window labelled `target` only. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target, event, payload });
}
