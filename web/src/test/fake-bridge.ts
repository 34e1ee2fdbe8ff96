// A stand-in for the bridge the native core injects, for unit tests under jsdom: records
// every call, answers through a replaceable function and delivers events on demand.

export interface BridgeCall {
  command: string;
  args: object | undefined;
}

export interface FakeBridge extends BmlBridge {
  /** The calling window's label; a test that plays two windows switches it between their calls. */
  label: string;
  readonly calls: BridgeCall[];
  /** Answers each call; resolves with null unless replaced. */
  reply: (command: string, args: object | undefined) => Promise<unknown>;
  /** Delivers `payload` to the current handlers of `event`. */
  deliver(event: string, payload: unknown): void;
  handlerCount(event: string): number;
}

export function installFakeBridge(label = "main"): FakeBridge {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeBridge = {
    label,
    calls: [],
    reply: () => Promise.resolve(null),
    invoke(command, args) {
      fake.calls.push({ command, args });
      return fake.reply(command, args);
    },
    listen(event, handler) {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      // Wrapped so the same handler function can subscribe twice, as with the real bridge.
      const entry = (payload: unknown) => {
        handler(payload);
      };
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
    deliver(event, payload) {
      for (const handler of handlers.get(event) ?? []) handler(payload);
    },
    handlerCount(event) {
      return handlers.get(event)?.size ?? 0;
    },
  };
  window.__BML__ = fake;
  return fake;
}

export function removeBridge(): void {
  delete window.__BML__;
}
