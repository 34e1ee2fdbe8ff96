import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INACTIVE_CAPTURE, useCaptureStore } from "@/stores/capture-store";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { advance, deferred } from "@/test/timers";
import { CHECK_INTERVAL_MS, DISMISSED_VERSION_KEY, FIRST_CHECK_DELAY_MS, useAppUpdate } from "./use-app-update";

const offer = (version: string, rid = 1) => ({ rid, version, currentVersion: "0.1.35", body: null, date: null });

let native: FakeNative;
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  useCaptureStore.setState(INACTIVE_CAPTURE);
  useLiveActivityStore.setState({ active: false });
  native = installFakeNative();
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

describe("useAppUpdate", () => {
  it("holds the download during a session, then downloads, and relaunches only once the session ends", async () => {
    native.on("plugin:updater|check", () => offer("0.2.0", 4));
    const download = deferred();
    native.on("plugin:updater|download", () => download.promise);
    useCaptureStore.setState({ active: true });
    const { result } = renderHook(() => useAppUpdate());

    await advance(FIRST_CHECK_DELAY_MS);
    expect(result.current).toMatchObject({ status: "available", busy: true });
    expect(native.calls("plugin:updater|download")).toHaveLength(0);

    act(() => {
      useCaptureStore.setState({ active: false });
    });
    await advance(0);
    expect(result.current).toMatchObject({ status: "downloading", progress: { downloaded: 0 } });
    act(() => {
      native.bridge.deliver("updater:progress", { rid: 4, downloaded: 30, total: 90 });
    });
    expect(result.current.progress).toEqual({ downloaded: 30, total: 90 });

    await act(async () => {
      download.resolve();
      await Promise.resolve();
    });
    expect(result.current.status).toBe("ready");

    act(() => {
      useLiveActivityStore.setState({ active: true });
    });
    act(() => {
      result.current.relaunch();
    });
    expect(result.current.armed).toBe(true);
    await advance(0);
    expect(native.calls("plugin:updater|install")).toHaveLength(0);

    act(() => {
      useLiveActivityStore.setState({ active: false });
    });
    await advance(0);
    expect(native.calls("plugin:updater|install")).toEqual([{ rid: 4 }]);
    expect(native.calls("plugin:process|restart")).toHaveLength(1);
  });

  it("turns a failed download or install into an error, and retry downloads again", async () => {
    native.on("plugin:updater|check", () => offer("0.3.0"));
    native.fail("plugin:updater|download", { code: "IO", message: "io error: reset" });
    const { result } = renderHook(() => useAppUpdate());
    await advance(FIRST_CHECK_DELAY_MS);
    expect(result.current).toMatchObject({ status: "error", error: "io error: reset" });

    // A fresh native side: downloads work now, installs fail.
    const fresh = installFakeNative();
    fresh.fail("plugin:updater|install", { code: "IO", message: "io error: read-only" });
    act(() => {
      result.current.retry();
    });
    await advance(0);
    expect(fresh.calls("plugin:updater|download")).toHaveLength(1);
    expect(result.current).toMatchObject({ status: "ready", error: null });

    act(() => {
      result.current.relaunch();
    });
    await advance(0);
    expect(result.current).toMatchObject({ status: "error", error: "io error: read-only" });
  });

  it("never offers a dismissed version again, and checks nothing outside the shell", async () => {
    native.on("plugin:updater|check", () => offer("0.5.0"));
    native.on("plugin:updater|download", () => deferred().promise);
    const first = renderHook(() => useAppUpdate());
    await advance(FIRST_CHECK_DELAY_MS);
    act(() => {
      first.result.current.dismiss();
    });
    expect(first.result.current.dismissed).toBe(true);
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBe("0.5.0");
    first.unmount();

    const second = renderHook(() => useAppUpdate());
    await advance(FIRST_CHECK_DELAY_MS + CHECK_INTERVAL_MS);
    expect(native.calls("plugin:updater|check")).toHaveLength(3);
    expect(second.result.current).toMatchObject({ status: "idle", update: null });
    second.unmount();

    removeBridge();
    const outside = renderHook(() => useAppUpdate());
    await advance(FIRST_CHECK_DELAY_MS + CHECK_INTERVAL_MS);
    expect(native.calls("plugin:updater|check")).toHaveLength(3);
    expect(outside.result.current.status).toBe("idle");
  });
});
