// The lifecycle of a live run: the epoch every await checks itself against, the run id the
// native events are named by, the abort signal of the run's work and the listeners that end
// with it. A reset ends the current run's work; a newer start supersedes any await of an older one.

import type { StoreApi } from "zustand/vanilla";
import type { LiveState } from "./types";

type Unlisten = () => void;

export interface RunLifecycle {
  /** Publishes a state patch, unless the engine was torn down. */
  readonly publish: (patch: Partial<LiveState>) => void;
  /** Called whenever a published patch shows an error (a new one or the same one again). */
  onErrorShown(listener: () => void): void;
  readonly epoch: number;
  /** The id of the capture run the native events name; empty before the first start. */
  readonly runId: string;
  readonly signal: AbortSignal;
  readonly mounted: boolean;
  /** From start to stop. */
  running: boolean;
  /** Whether the current run still has its event listeners. */
  readonly listening: boolean;
  /** Opens a new epoch with a fresh abort signal (the start, past its settings reads). */
  begin(): void;
  newRunId(id: string): void;
  /** Keeps a listener of the current run, to be removed at the next reset. */
  keep(unlisten: Unlisten): void;
  /** Removes the run's listeners, tells the reset listeners, aborts the signal, ends the epoch. */
  reset(): void;
  onReset(listener: () => void): void;
  /** Teardown: nothing is published afterwards. */
  unmount(): void;
}

export function createRunLifecycle(store: StoreApi<LiveState>): RunLifecycle {
  let mounted = true;
  let epoch = 0;
  let runId = "";
  let controller = new AbortController();
  let listeners: Unlisten[] = [];
  const resetListeners: (() => void)[] = [];
  const errorListeners: (() => void)[] = [];

  return {
    publish: (patch) => {
      if (!mounted) return;
      store.setState(patch);
      if (typeof patch.error === "string") for (const listener of errorListeners) listener();
    },
    onErrorShown(listener) {
      errorListeners.push(listener);
    },
    get epoch() {
      return epoch;
    },
    get runId() {
      return runId;
    },
    get signal() {
      return controller.signal;
    },
    get mounted() {
      return mounted;
    },
    running: false,
    get listening() {
      return listeners.length > 0;
    },
    begin() {
      epoch++;
      controller = new AbortController();
    },
    newRunId(id) {
      runId = id;
    },
    keep(unlisten) {
      listeners.push(unlisten);
    },
    reset() {
      const handles = listeners;
      listeners = [];
      for (const unlisten of handles) {
        try {
          unlisten();
        } catch {
          // A dead handle is gone already.
        }
      }
      for (const listener of resetListeners) listener();
      controller.abort();
      epoch++;
    },
    onReset(listener) {
      resetListeners.push(listener);
    },
    unmount() {
      mounted = false;
    },
  };
}
