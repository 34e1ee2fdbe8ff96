import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { advance, deferred } from "@/test/timers";
import { INACTIVE_CAPTURE, useCaptureStore } from "@/stores/capture-store";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { DISMISSED_VERSION_KEY } from "@/hooks/use-app-update";
import { UpdateBanner } from "./update-banner";

const offer = (version: string, rid = 1) => ({ rid, version, currentVersion: "0.1.35", body: "notes", date: null });

const banner = () => document.querySelector("[data-slot=update-banner]");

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

describe("UpdateBanner", () => {
  it("checks after 12 s, downloads with progress, and relaunches on request", async () => {
    native.on("plugin:updater|check", () => offer("0.2.0", 7));
    const download = deferred();
    native.on("plugin:updater|download", () => download.promise);
    render(<UpdateBanner />);

    await advance(11_999);
    expect(native.calls("plugin:updater|check")).toHaveLength(0);
    await advance(1);
    expect(native.calls("plugin:updater|check")).toHaveLength(1);
    expect(screen.getByText("Downloading update…")).toBeDefined();
    expect(screen.getByText("v0.2.0")).toBeDefined();
    expect(native.calls("plugin:updater|download")).toEqual([{ rid: 7 }]);

    act(() => {
      native.bridge.deliver("updater:progress", { rid: 7, downloaded: 0, total: 200 });
      native.bridge.deliver("updater:progress", { rid: 7, downloaded: 101, total: 200 });
      native.bridge.deliver("updater:progress", { rid: 8, downloaded: 200, total: 200 });
    });
    expect(screen.getByText("51%")).toBeDefined();

    await act(async () => {
      download.resolve();
      await Promise.resolve();
    });
    expect(screen.getByText("Update ready")).toBeDefined();
    expect(screen.getByText("Relaunch to finish updating.")).toBeDefined();
    fireEvent.click(screen.getByRole("button", { name: "Relaunch to update" }));
    await advance(0);
    expect(native.calls("plugin:updater|install")).toEqual([{ rid: 7 }]);
    expect(native.calls("plugin:process|restart")).toHaveLength(1);
  });

  it("waits for a live session to end before downloading, and arms the relaunch", async () => {
    native.on("plugin:updater|check", () => offer("0.3.0"));
    useLiveActivityStore.setState({ active: true });
    render(<UpdateBanner />);
    await advance(12_000);

    expect(screen.getByText("Update available")).toBeDefined();
    expect(screen.getByText("It will download automatically when your session ends.")).toBeDefined();
    expect(native.calls("plugin:updater|download")).toHaveLength(0);

    act(() => {
      useLiveActivityStore.setState({ active: false });
    });
    await advance(0);
    expect(screen.getByText("Update ready")).toBeDefined();

    act(() => {
      useCaptureStore.setState({ active: true });
    });
    fireEvent.click(screen.getByRole("button", { name: "Relaunch when ready" }));
    const armed = screen.getByRole("button", { name: "Relaunch armed" });
    expect(armed.hasAttribute("disabled")).toBe(true);
    expect(armed.getAttribute("title")).toBe("A live session is in progress");
    expect(screen.getByText("Will relaunch automatically when your session ends.")).toBeDefined();
    expect(native.calls("plugin:updater|install")).toHaveLength(0);

    act(() => {
      useCaptureStore.setState({ active: false });
    });
    await advance(0);
    expect(native.calls("plugin:updater|install")).toHaveLength(1);
  });

  it("shows a pulsing full bar without a total, and an error with Retry", async () => {
    native.on("plugin:updater|check", () => offer("0.4.0"));
    let attempt = deferred();
    native.on("plugin:updater|download", () => attempt.promise);
    render(<UpdateBanner />);
    await advance(12_000);

    act(() => {
      native.bridge.deliver("updater:progress", { rid: 1, downloaded: 5000 });
    });
    const bar = document.querySelector("[data-slot=update-progress]");
    expect(bar?.className).toContain("animate-pulse");
    expect(bar?.className).toContain("w-full");
    expect(screen.queryByText(/%$/)).toBeNull();

    await act(async () => {
      attempt.reject({ code: "IO", message: "io error: connection reset" });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText("Update failed")).toBeDefined();
    expect(screen.getByText("io error: connection reset")).toBeDefined();

    attempt = deferred();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Retry" }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(native.calls("plugin:updater|download")).toHaveLength(2);
    expect(screen.getByText("Downloading update…")).toBeDefined();
  });

  it("never offers a dismissed version again, but offers a newer one", async () => {
    native.on("plugin:updater|check", () => offer("0.5.0"));
    native.fail("plugin:updater|download", "network down");
    const { unmount } = render(<UpdateBanner />);
    await advance(12_000);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(banner()).toBeNull();
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBe("0.5.0");
    unmount();

    render(<UpdateBanner />);
    await advance(12_000 + 21_600_000);
    expect(native.calls("plugin:updater|check")).toHaveLength(3);
    expect(banner()).toBeNull();

    native.on("plugin:updater|check", () => offer("0.6.0"));
    await advance(21_600_000);
    expect(banner()?.textContent).toContain("v0.6.0");
    // The facade hands every failure over as an AppError, whose message is shown.
    expect(screen.getByText("network down")).toBeDefined();
  });

  it("stays hidden when no update is offered or the service is not there yet", async () => {
    native.fail("plugin:updater|check", "plugin:updater|check is not available yet");
    render(<UpdateBanner />);
    await advance(12_000);
    expect(banner()).toBeNull();
  });
});
