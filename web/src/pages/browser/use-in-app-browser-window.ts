// Keeps the in-app browser window open exactly while the page that uses this hook is shown.

import { useEffect } from "react";
import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";

export function useInAppBrowserWindow(url: string, enabled = true): void {
  useEffect(() => {
    if (!enabled || !isDesktopShell()) return;
    void api.browser.open(url).catch(() => undefined);
    return () => {
      void api.browser.close().catch(() => undefined);
    };
    // Opened once with the start address; later addresses go through navigate.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled]);
}
