import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { READ_AHEAD_MS, ReadAhead } from "./read-ahead";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("ReadAhead", () => {
  // A laptop waking or an NTP step moves the wall clock, not the age of a read.
  it.each([
    ["forward", 3_600_000],
    ["backward", -3_600_000],
  ])("a wall-clock step %s neither ages a held read nor keeps it fresh", (_way, step) => {
    const ahead = new ReadAhead<string>();
    ahead.hold("read", "k");
    const wall = Date.now();
    vi.spyOn(Date, "now").mockImplementation(() => wall + step);
    vi.advanceTimersByTime(READ_AHEAD_MS - 1);
    expect([ahead.fresh("k"), ahead.fresh("other")]).toEqual(["read", null]);
    vi.advanceTimersByTime(1);
    expect(ahead.fresh("k")).toBeNull();
  });
});
