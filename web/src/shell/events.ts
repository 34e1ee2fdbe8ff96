// Named events between native code and the windows that have the bridge ("main" and
// "assistant"). Payloads are JSON values.

import { bridge, invoke, toAppError } from "./invoke";

export type UnlistenFn = () => void;

/**
 * Subscribes to a named event. Every listener of the page has this type, so that the names
 * listened to are types the contract test reads: a literal, or a template with the id. The
 * handler names the payload type; like a command result it is not checked here.
 */
// Type parameters that keep the name's literal type and name the payload's.
// eslint-disable-next-line @typescript-eslint/no-unnecessary-type-parameters
export type Listen = <N extends string, P = unknown>(event: N, handler: (payload: P) => void) => Promise<UnlistenFn>;

/** Sends a named event to the windows; every sender of the page has this type, as `Listen`. */
export type Emit<R> = <N extends string>(event: N, payload?: unknown) => R;

/**
 * Calls `handler` with each payload of `event` until the returned function is called.
 * Unsubscribing twice is harmless. Rejects with an AppError outside the shell. Returns a
 * promise so that a subscription that later needs a round trip keeps the same signature.
 */
export const listen: Listen = (event, handler) =>
  new Promise((resolve, reject) => {
    try {
      const off = bridge().listen(event, (payload) => {
        handler(payload as never);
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

/** Sends `event` to every window with the bridge. */
export const emit: Emit<Promise<void>> = async (event, payload) => {
  await invoke("plugin:event|emit", { event, payload });
};

/** Sends `event` to the window labelled `target` only. */
// The name's type parameter keeps its literal type, as `Emit`'s does.
// eslint-disable-next-line @typescript-eslint/no-unnecessary-type-parameters
export async function emitTo<N extends string>(target: string, event: N, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target, event, payload });
}
