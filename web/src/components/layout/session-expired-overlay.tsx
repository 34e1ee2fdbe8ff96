// Shown over the whole window once the service refused to re-mint the desktop token. It has
// no close control: only a new sign-in (which clears `sessionExpired`) removes it. Its code loads
// only when needed, which keeps the dialog machinery out of the start-up scripts.

import { lazy, Suspense } from "react";
import { useSettingsStore } from "@/stores/settings-store";

const ExpiredDialog = lazy(() => import("./session-expired-dialog").then((m) => ({ default: m.ExpiredDialog })));

export function SessionExpiredOverlay() {
  const sessionExpired = useSettingsStore((s) => s.sessionExpired);
  if (!sessionExpired) return null;
  return (
    <Suspense fallback={null}>
      <ExpiredDialog />
    </Suspense>
  );
}
