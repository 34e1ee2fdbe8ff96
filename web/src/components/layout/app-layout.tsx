// The main window's frame: sidebar, update banner, header, the current page, and the palette.

import { lazy, Suspense, useEffect, useState } from "react";
import { Outlet } from "react-router";
import { AppHeader } from "@/components/layout/app-header";
import { LiveSessionMount } from "@/components/layout/live-session-mount";
import { SessionExpiredOverlay } from "@/components/layout/session-expired-overlay";
import { Sidebar } from "@/components/layout/sidebar";
import { UpdateBanner } from "@/components/layout/update-banner";
import { useCommandPaletteStore } from "@/stores/command-palette-store";

const loadPalette = () => import("@/components/layout/command-palette");
const CommandPalette = lazy(() => loadPalette().then((m) => ({ default: m.CommandPalette })));

// The palette (cmdk, the dialog) is not part of the first frame: its code is fetched once the
// page has painted, and it mounts when first opened.
function DeferredCommandPalette() {
  const open = useCommandPaletteStore((s) => s.open);
  const [mounted, setMounted] = useState(open);
  if (open && !mounted) setMounted(true);
  useEffect(() => {
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        void loadPalette().catch(() => undefined);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
    };
  }, []);
  return mounted ? (
    <Suspense fallback={null}>
      <CommandPalette />
    </Suspense>
  ) : null;
}

export function AppLayout() {
  return (
    <div className="flex h-screen w-full overflow-hidden">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <UpdateBanner />
        <AppHeader />
        <main className="min-h-0 flex-1 overflow-y-auto">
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
