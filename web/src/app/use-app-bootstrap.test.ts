import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyAccountState, INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { installFakeAccount } from "@/test/fake-account";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { advance } from "@/test/timers";
import { useAppBootstrap } from "./use-app-bootstrap";

const TEN_MINUTES = 600_000;
let native: FakeNative;

beforeEach(() => {
  vi.useFakeTimers();
  useSettingsStore.setState(INITIAL_SETTINGS);
  native = installFakeNative();
  installFakeAccount(native);
  // A re-mint credential without a desktop token: start-up finds no account connected.
  native.secrets.set("account.refresh", "refresh-1");
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

const mints = () => native.calls("account_mint_token").length;

describe("the desktop token re-mint timer", () => {
  it("re-mints every 10 minutes only while connected, and stops on unmount", async () => {
    const hook = renderHook(() => {
      useAppBootstrap();
    });
    await advance(0);
    expect(useSettingsStore.getState()).toMatchObject({ loaded: true, accountConnected: false });

    await advance(TEN_MINUTES);
    expect(mints()).toBe(0);

    applyAccountState({ accountConnected: true });
    await advance(TEN_MINUTES - 1);
    expect(mints()).toBe(0);
    await advance(1);
    expect(mints()).toBe(1);
    await advance(TEN_MINUTES);
    expect(mints()).toBe(2);

    applyAccountState({ accountConnected: false });
    await advance(TEN_MINUTES);
    expect(mints()).toBe(2);

    applyAccountState({ accountConnected: true });
    hook.unmount();
    await advance(3 * TEN_MINUTES);
    expect(mints()).toBe(2);
  });

  it("runs no timer outside the desktop shell", async () => {
    removeBridge();
    renderHook(() => {
      useAppBootstrap();
    });
    await advance(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});
