// Helpers for tests that run on fake timers and chains of awaited bridge calls.

import { act } from "@testing-library/react";
import { vi } from "vitest";

/** A bridge reply the test settles by hand. */
export function deferred() {
  let resolve!: () => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<null>((res, rej) => {
    resolve = () => {
      res(null);
    };
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Advances the fake clock by `ms`, then lets the calls (and module loads) it started finish. */
export async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 20; i++) {
      await vi.dynamicImportSettled();
      await Promise.resolve();
    }
  });
}
