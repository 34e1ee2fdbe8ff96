// Test builds only: hands the whole-app tests the stores they need to stage what no page can
// produce yet (a logged call, a running capture). Never loaded by a release build.

import { apiLog } from "@/lib/api-log";
import { useApiLogStore } from "@/stores/api-log-store";
import { useCaptureStore } from "@/stores/capture-store";
import { useCostMeterStore } from "@/stores/cost-meter-store";

declare global {
  interface Window {
    __BML_TEST__?: Record<string, unknown>;
  }
}

export function installTestHooks(): void {
  window.__BML_TEST__ = { apiLog, useApiLogStore, useCaptureStore, useCostMeterStore };
}
