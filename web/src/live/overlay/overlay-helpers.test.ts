import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { nudgeDirection, nudgedPosition, type NudgeInput } from "./nudge";
import { OPACITY_LEVELS, nearestOpacityLevel, opacityText, seeThroughTooltip } from "./opacity";
import { formatClock, useElapsedClock } from "./use-elapsed-clock";

afterEach(() => {
  vi.useRealTimers();
});

describe("nearestOpacityLevel", () => {
  it.each<[string | null | undefined, string]>([
    ["0.7", "Sheer"],
    ["0.76", "Light"],
    ["0.95", "Solid"],
    ["0.5", "Ghost"],
    ["0.1", "Ghost"],
    ["7", "Solid"],
    // 0.74 is as near to Light as to Sheer: the earlier level wins.
    ["0.74", "Light"],
    ["abc", "Solid"],
    ["0", "Solid"],
    ["-0.6", "Solid"],
    ["Infinity", "Solid"],
    ["", "Solid"],
    [null, "Solid"],
    [undefined, "Solid"],
  ])("%s selects %s", (stored, label) => {
    expect(OPACITY_LEVELS[nearestOpacityLevel(stored)]?.label).toBe(label);
  });

  it("stores each level as its alpha with a leading zero, and reads it back", () => {
    expect(OPACITY_LEVELS.map((_, i) => opacityText(i))).toEqual(["0.95", "0.82", "0.66", "0.5"]);
    expect(OPACITY_LEVELS.map((_, i) => nearestOpacityLevel(opacityText(i)))).toEqual([0, 1, 2, 3]);
  });

  it("promises window moving only where the overlay can move", () => {
    expect(seeThroughTooltip("Sheer", "linux")).toBe("See-through: Sheer — click to cycle.");
    expect(seeThroughTooltip("Sheer", "macos")).toBe(
      "See-through: Sheer — click to cycle. Ctrl+Arrow moves the window (Shift = bigger step).",
    );
  });
});

describe("nudging", () => {
  const key = (k: string, mods: Partial<Record<"ctrlKey" | "shiftKey" | "altKey" | "metaKey", boolean>> = {}) => ({
    key: k,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    metaKey: false,
    ...mods,
  });

  it.each([
    [key("ArrowLeft", { ctrlKey: true }), [-1, 0]],
    [key("ArrowRight", { ctrlKey: true, shiftKey: true }), [1, 0]],
    [key("ArrowUp", { ctrlKey: true }), [0, -1]],
    [key("ArrowDown", { ctrlKey: true }), [0, 1]],
    [key("ArrowDown"), null],
    [key("ArrowDown", { ctrlKey: true, altKey: true }), null],
    [key("ArrowDown", { ctrlKey: true, metaKey: true }), null],
    [key("a", { ctrlKey: true }), null],
  ])("%o gives %o", (event, direction) => {
    expect(nudgeDirection(event)).toEqual(direction);
  });

  // Scale 2: small step 80, big step 440, m = 180. A 760 × 1080 window on a 3840 × 2160 monitor.
  const MONITOR = { position: { x: 0, y: 0 }, size: { width: 3840, height: 2160 } };
  const at = (
    x: number,
    y: number,
    direction: readonly [number, number],
    big = false,
    monitor: NudgeInput["monitor"] = MONITOR,
  ) => nudgedPosition({ scale: 2, big, direction, position: { x, y }, size: { width: 760, height: 1080 }, monitor });

  it.each([
    ["Control+Shift+ArrowRight moves 440", at(1000, 500, [1, 0], true), { x: 1440, y: 500 }],
    ["Control+ArrowLeft moves 80", at(1000, 500, [-1, 0]), { x: 920, y: 500 }],
    ["left: 180 px stay on the monitor", at(-600, 500, [-1, 0]), { x: -580, y: 500 }],
    ["right: 180 px stay on the monitor", at(3600, 500, [1, 0], true), { x: 3660, y: 500 }],
    ["never above the top edge", at(1000, 20, [0, -1]), { x: 1000, y: 0 }],
    ["bottom: 180 px stay on the monitor", at(1000, 1950, [0, 1]), { x: 1000, y: 1980 }],
    [
      "a second monitor's own edges",
      at(3500, 100, [-1, 0], true, { position: { x: 3840, y: 0 }, size: { width: 1920, height: 1080 } }),
      { x: 3260, y: 100 },
    ],
    ["no monitor known: no clamping", at(-600, 20, [0, -1], false, null), { x: -600, y: -60 }],
  ])("%s", (_name, got, expected) => {
    expect(got).toEqual(expected);
  });

  it("rounds the step at fractional scales", () => {
    const got = nudgedPosition({
      scale: 1.25,
      big: false,
      direction: [0, 1],
      position: { x: 0, y: 0 },
      size: { width: 1, height: 1 },
      monitor: null,
    });
    expect(got).toEqual({ x: 0, y: 50 });
  });
});

describe("session clock", () => {
  it.each([
    [0, "00:00"],
    [59, "00:59"],
    [61, "01:01"],
    [6000, "100:00"],
  ])("%i s shows %s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });

  it("counts whole seconds while active and shows 0 when not", async () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ active }) => useElapsedClock(active), {
      initialProps: { active: false },
    });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(formatClock(result.current)).toBe("00:00");
    rerender({ active: true });
    await act(() => vi.advanceTimersByTimeAsync(100 * 60 * 1000 + 999));
    expect(formatClock(result.current)).toBe("100:00");
    rerender({ active: false });
    expect(result.current).toBe(0);
    rerender({ active: true });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(result.current).toBe(1);
  });

  it("shows the time since the start also after a hidden window's timer was held back", async () => {
    vi.useFakeTimers();
    let clock = 50_000;
    const { result } = renderHook(() => useElapsedClock(true, () => clock));
    // Hidden for 5 min 13 s: the monotonic clock moved on, no tick ran.
    clock += 313_000;
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(formatClock(result.current)).toBe("05:13");
    clock += 1000;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(formatClock(result.current)).toBe("05:14");
    clock += 20 * 60_000;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(formatClock(result.current)).toBe("25:14");
  });
});
