// Mounts the live session's provider around the pages the first time the live page is visited,
// and keeps it mounted from then on, so a running session survives page changes. Until then the
// engine's code is not loaded: it stays out of the start-up scripts.

import { lazy, Suspense, useState, type ReactNode } from "react";
import { useLocation } from "react-router";
import { ROUTES } from "@/config/constants";

const LiveSessionProvider = lazy(() =>
  import("@/hooks/use-live-session").then((m) => ({ default: m.LiveSessionProvider })),
);

export function LiveSessionMount({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  const [wanted, setWanted] = useState(false);
  if (!wanted && pathname === ROUTES.live) setWanted(true);
  if (!wanted) return children;
  // The inner boundary catches a page whose code is still loading, so it never hides the
  // provider itself.
  return (
    <Suspense fallback={null}>
      <LiveSessionProvider>
        <Suspense fallback={null}>{children}</Suspense>
      </LiveSessionProvider>
    </Suspense>
  );
}
