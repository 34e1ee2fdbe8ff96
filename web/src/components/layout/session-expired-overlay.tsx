// Shown over the whole window once the service refused to re-mint the desktop token. It has
// no close control: only a new sign-in (which clears `sessionExpired`) removes it.

import { lazy, Suspense } from "react";
import { useSettingsStore } from "@/stores/settings-store";

// The dialog's code (and the alert dialog it is built on) stays out of the start-up bundle.
const ExpiredDialog = lazy(() => import("@/components/layout/session-expired-dialog").then((m) => ({ default: m.ExpiredDialog })));

export function SessionExpiredOverlay() {
  const sessionExpired = useSettingsStore((s) => s.sessionExpired);
  if (!sessionExpired) return null;
  return (
    <Suspense fallback={null}>
      <ExpiredDialog />
    </Suspense>
  );
}
