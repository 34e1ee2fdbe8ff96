import { describe, expect, it, vi } from "vitest";
import { createSubscriptions } from "./subscriptions";

// A registration the test completes (or fails) when it wants.
function pending() {
  let complete!: (unsubscribe: () => void) => void;
  let fail!: (error: Error) => void;
  const promise = new Promise<() => void>((resolve, reject) => {
    complete = resolve;
    fail = reject;
  });
  return { promise, complete, fail };
}

describe("createSubscriptions", () => {
  it("undoes each listener once: at the close if it was kept, on arrival if it came after", async () => {
    const subs = createSubscriptions();
    const early = pending();
    const late = pending();
    const earlyOff = vi.fn();
    const lateOff = vi.fn();
    const keptEarly = subs.add(early.promise);
    const keptLate = subs.add(late.promise);
    early.complete(earlyOff);
    await keptEarly;
    expect(earlyOff).not.toHaveBeenCalled();

    subs.close();
    expect(subs.isClosed()).toBe(true);
    expect(earlyOff).toHaveBeenCalledTimes(1);
    expect(lateOff).not.toHaveBeenCalled();

    late.complete(lateOff);
    await keptLate;
    expect(lateOff).toHaveBeenCalledTimes(1);
    subs.close();
    expect(earlyOff).toHaveBeenCalledTimes(1);
    expect(lateOff).toHaveBeenCalledTimes(1);
  });

  it("drops a registration that fails and keeps the others", async () => {
    const subs = createSubscriptions();
    const failing = pending();
    const working = pending();
    const off = vi.fn();
    const settled = Promise.all([subs.add(failing.promise), subs.add(working.promise)]);
    failing.fail(new Error("no bridge"));
    working.complete(off);
    await expect(settled).resolves.toEqual([undefined, undefined]);
    subs.close();
    expect(off).toHaveBeenCalledTimes(1);
  });
});
