// Drives the in-app browser window: it opens with this page, follows the address bar, and
// closes when the user leaves the page. Failures of the window calls are not shown.

import { useState } from "react";
import { Icons } from "@/components/icons";
import { Button } from "@/components/ui/button";
import { EmptyState } from "@/components/ui/empty-state";
import { Input } from "@/components/ui/input";
import { PageHeader } from "@/components/ui/page-header";
import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { useBrowserLaunchStore } from "@/stores/browser-launch-store";
import { useInAppBrowserWindow } from "./use-in-app-browser-window";

// Test builds may start on a loopback page (VITE_BML_BROWSER_START_URL at build time), so
// whole-app tests never reach outside the machine.
const testStart: unknown = __BML_TEST_BUILD__ ? import.meta.env.VITE_BML_BROWSER_START_URL : undefined;

export const DEFAULT_BROWSER_START =
  typeof testStart === "string" && testStart !== "" ? testStart : "https://www.google.com/";

export function InAppBrowserPage() {
  const [start] = useState(() => useBrowserLaunchStore.getState().consume() ?? DEFAULT_BROWSER_START);
  const [current, setCurrent] = useState(start);
  const [address, setAddress] = useState(start);
  const desktop = isDesktopShell();
  useInAppBrowserWindow(start);

  const navigate = (text?: string) => {
    const url = (text ?? address).trim();
    if (url === "") return;
    setCurrent(url);
    setAddress(url);
    if (desktop) void api.browser.navigate(url).catch(() => undefined);
  };

  return (
    <div>
      <PageHeader title="In-App Browser" />
      <div className="mb-6 flex items-center gap-2">
        <Button
          variant="outline"
          size="icon"
          title="Reload"
          aria-label="Reload"
          onClick={() => {
            navigate(current);
          }}
        >
          <Icons.reload />
        </Button>
        <div className="relative flex-1">
          <Icons.search className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted-foreground" />
          <Input
            aria-label="Address"
            className="pl-9"
            placeholder="Enter a URL, e.g. meet.google.com or zoom.us/j/…"
            value={address}
            onChange={(e) => {
              setAddress(e.target.value);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") navigate(address);
            }}
          />
        </div>
        <Button
          onClick={() => {
            navigate(address);
          }}
        >
          Go
        </Button>
        <Button
          variant="outline"
          size="icon"
          title="Open in external (system) browser"
          aria-label="Open in external (system) browser"
          onClick={() => {
            const url = current.startsWith("http") ? current : `https://${current}`;
            void api.launcher.launch("url", url).catch(() => undefined);
          }}
        >
          <Icons.externalLink />
        </Button>
      </div>
      {desktop ? (
        <EmptyState
          icon={<Icons.appWindow />}
          title="Browser opens in its own app window"
          description="A dedicated browser window (owned by Brindlemark) opens alongside the app — sign in to Meet/Zoom/Teams there. Use the bar above to navigate it, or bring it to front below."
          action={
            <Button
              onClick={() => {
                navigate(current);
              }}
            >
              Open / focus browser window
            </Button>
          }
        />
      ) : (
        <EmptyState
          icon={<Icons.appWindow />}
          title="Desktop only"
          description="The in-app browser opens a native window and is only available when running the desktop app."
        />
      )}
    </div>
  );
}
