// Mounts the live session's provider around the pages the first time the live page is visited,
// and keeps it mounted from then on, so a running session survives page changes. Until then the
// engine's code is not loaded: it stays out of the start-up scripts.
//
// A scan started from the overlay before that also mounts it: its solution must still become a
// card in the main window. The scan's events that arrive while the engine's code loads are kept
// (the newest per scan, each holds the whole text so far) and handed over once it runs.

import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import { useLocation } from "react-router";
import { lazyModule } from "@/lib/lazy-page";
import { ROUTES } from "@/config/constants";
import { listenEvent } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { createSubscriptions } from "@/lib/subscriptions";

const sessionCode = lazyModule(() => import("@/live/hooks/use-live-session"));

/** Loads the live session's code, so the first visit of the live page renders at once. */
export function preloadLiveSession(): Promise<void> {
  return sessionCode.load().then(() => undefined);
}

const LiveSessionProvider = lazy(() => sessionCode.load().then((m) => ({ default: m.LiveSessionProvider })));
const ScanHandOver = lazy(() => sessionCode.load().then((m) => ({ default: m.ScanHandOver })));

export interface EarlyScan {
  id: string;
  text: string;
  streaming: boolean;
}

/** Scans seen before the session existed; closed once the session listens for itself. */
class EarlyScans {
  private open = true;
  private readonly byId = new Map<string, EarlyScan>();

  /** Keeps the scan while open; false once closed. */
  add(payload: unknown): boolean {
    if (!this.open || typeof payload !== "object" || payload === null) return false;
    const { id, text, streaming } = payload as Record<string, unknown>;
    if (typeof id !== "string" || id === "") return false;
    this.byId.set(id, { id, text: typeof text === "string" ? text : "", streaming: streaming === true });
    return true;
  }

  /** What was kept, oldest first; nothing is kept afterwards. */
  close(): EarlyScan[] {
    this.open = false;
    const kept = [...this.byId.values()];
    this.byId.clear();
    return kept;
  }
}

type MountMode = "loaded" | "lazy";
const mountMode = (mode: MountMode | null): MountMode => mode ?? (sessionCode.current !== null ? "loaded" : "lazy");

export function LiveSessionMount({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  // How the provider is mounted is fixed when it is first wanted: a switch later would mount it
  // anew and lose the session.
  const [wanted, setWanted] = useState<MountMode | null>(null);
  // The pages move inside the provider at the first visit of the live page, when the page
  // shown changes anyway. A provider mounted before that (by an overlay scan) sits beside the
  // page being shown, which is left as it is.
  const [wrapped, setWrapped] = useState(false);
  const [early] = useState(() => new EarlyScans());
  if (pathname === ROUTES.live) {
    if (wanted === null) setWanted(mountMode(null));
    if (!wrapped) setWrapped(true);
  }

  useEffect(() => {
    if (!isDesktopShell()) return;
    const subscriptions = createSubscriptions();
    void subscriptions.add(
      listenEvent("copilot:scan", (payload) => {
        if (early.add(payload)) setWanted(mountMode);
      }),
    );
    return () => {
      subscriptions.close();
    };
  }, [early]);

  const pages = wrapped ? null : children;
  if (wanted === null)
    return (
      <>
        {null}
        {pages}
      </>
    );
  const loaded = wanted === "loaded" ? sessionCode.current : null;
  const Provider = loaded?.LiveSessionProvider ?? LiveSessionProvider;
  const HandOver = loaded?.ScanHandOver ?? ScanHandOver;
  // The inner boundary catches a page whose code is still loading, so it never hides the
  // provider itself; a provider still loading has a boundary of its own.
  const session = (
    <Provider>
      <HandOver early={early} />
      {wrapped ? <Suspense fallback={null}>{children}</Suspense> : null}
    </Provider>
  );
  return (
    <>
      {loaded !== null ? session : <Suspense fallback={null}>{session}</Suspense>}
      {pages}
    </>
  );
}
