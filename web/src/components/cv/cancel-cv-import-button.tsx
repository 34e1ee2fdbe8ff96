// The Cancel of the CV import on its way, wherever it was started: shown on both pages that
// show the import, until the import begins to store its profile.

import { Button } from "@/components/ui/button";
import { useLiveActivityStore } from "@/stores/live-activity-store";

export function CancelCvImportButton({ className }: { className?: string }) {
  const cancel = useLiveActivityStore((s) => s.cancelCvImport);
  if (cancel === null) return null;
  return (
    <Button type="button" variant="outline" size="sm" className={className} onClick={cancel}>
      Cancel import
    </Button>
  );
}
