// Start-up work of the main window: load the settings (with the account step) and follow the
// other windows' writes to them, re-mint the account's desktop token every 10 minutes while
// connected, answer the overlay's capture-status requests, and bind Ctrl+Space to the command
// palette.

import { useEffect } from "react";
import { installAccount, refreshToken, TOKEN_REMINT_INTERVAL_MS } from "@/account";
import { isDesktopShell } from "@/lib/desktop";
import { createSubscriptions } from "@/lib/subscriptions";
import { getCurrentWindow } from "@/shell";
import { startCaptureStatusExchange } from "@/stores/capture-store";
import { useCommandPaletteStore } from "@/stores/command-palette-store";
import { followSettingsOfOtherWindows, useSettingsStore } from "@/stores/settings-store";

export function useAppBootstrap(): void {
  useEffect(() => followSettingsOfOtherWindows(), []);

  useEffect(() => {
    installAccount();
    useSettingsStore
      .getState()
      .refresh()
      .catch((error: unknown) => {
        console.error("[settings] refresh failed:", error);
      });
  }, []);

  useEffect(() => {
    if (!isDesktopShell()) return;
    const timer = setInterval(() => {
      if (useSettingsStore.getState().accountConnected) void refreshToken();
    }, TOKEN_REMINT_INTERVAL_MS);
    return () => {
      clearInterval(timer);
    };
  }, []);

  useEffect(() => {
    if (!isDesktopShell()) return;
    const subscriptions = createSubscriptions();
    void subscriptions.add(startCaptureStatusExchange(getCurrentWindow().label));
    return () => {
      subscriptions.close();
    };
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.ctrlKey && event.code === "Space") {
        event.preventDefault();
        useCommandPaletteStore.getState().toggle();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
    };
  }, []);
}
