// The main window's frame: sidebar, update banner, header, the current page, and the palette.

import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Outlet, useLocation } from "react-router";
import { lazyModule } from "@/lib/lazy-page";
import { AppHeader } from "@/components/layout/app-header";
import { LiveSessionMount } from "@/live/components/live-session-mount";
import { SessionExpiredOverlay } from "@/components/layout/session-expired-overlay";
import { Sidebar } from "@/components/layout/sidebar";
import { UpdateBanner } from "@/components/layout/update-banner";
import { useCommandPaletteStore } from "@/stores/command-palette-store";

const paletteCode = lazyModule(() => import("@/components/layout/command-palette"));
const CommandPalette = lazy(() => paletteCode.load().then((m) => ({ default: m.CommandPalette })));

// The palette (cmdk, the dialog) is not part of the first frame: its code is fetched once the
// page has painted, and it mounts when first opened, at once when its code is there (a lazy
// component would suspend and show it only after React's fallback throttle). How it mounts is fixed then: a switch
// later would mount it anew.
function DeferredCommandPalette() {
  const open = useCommandPaletteStore((s) => s.open);
  const [mounted, setMounted] = useState<"loaded" | "lazy" | null>(null);
  if (open && mounted === null) setMounted(paletteCode.current !== null ? "loaded" : "lazy");
  useEffect(() => {
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        void paletteCode.load().catch(() => undefined);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
    };
  }, []);
  if (mounted === null) return null;
  const loaded = paletteCode.current;
  if (mounted === "loaded" && loaded !== null) return <loaded.CommandPalette />;
  return (
    <Suspense fallback={null}>
      <CommandPalette />
    </Suspense>
  );
}

export function AppLayout() {
  const { pathname } = useLocation();
  const main = useRef<HTMLElement>(null);
  const shownPath = useRef(pathname);
  // The pages share one scrolling area: each opens at its top, not where the last one was left.
  // Not on the first mount: the area starts at its top, and writing scrollTop would force a
  // layout of the whole page inside the first render.
  useLayoutEffect(() => {
    if (shownPath.current === pathname) return;
    shownPath.current = pathname;
    if (main.current !== null) main.current.scrollTop = 0;
  }, [pathname]);
  return (
    <div className="flex h-screen w-full overflow-hidden">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <UpdateBanner />
        <AppHeader />
        <main ref={main} className="min-h-0 flex-1 overflow-y-auto">
          <div className="mx-auto w-full max-w-[1280px] p-6">
            <LiveSessionMount>
              <Outlet />
            </LiveSessionMount>
          </div>
        </main>
      </div>
      <DeferredCommandPalette />
      <SessionExpiredOverlay />
    </div>
  );
}
