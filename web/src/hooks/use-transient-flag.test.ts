import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTransientFlag } from "./use-transient-flag";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("useTransientFlag", () => {
  it("is off until raised, then goes off the given time after the latest raise", () => {
    const { result } = renderHook(() => useTransientFlag(1000));
    expect(result.current[0]).toBe(false);
    act(() => {
      result.current[1]();
    });
    expect(result.current[0]).toBe(true);
    act(() => {
      vi.advanceTimersByTime(600);
    });
    act(() => {
      result.current[1]();
    });
    act(() => {
      vi.advanceTimersByTime(600);
    });
    expect(result.current[0]).toBe(true);
    act(() => {
      vi.advanceTimersByTime(400);
    });
    expect(result.current[0]).toBe(false);
  });

  it("leaves no timer behind when unmounted while on", () => {
    const { result, unmount } = renderHook(() => useTransientFlag(1000));
    act(() => {
      result.current[1]();
    });
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
