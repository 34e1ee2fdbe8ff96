// Test builds only: hands the whole-app tests the stores they need to stage what no page can
// produce yet (a logged call, a running capture, a streamed answer, a retrieval). Never loaded
// by a release build.

import { getProvider } from "@/ai";
import { retrieveEvidence } from "@/live-ai/retrieval";
import { api } from "@/lib/api";
import { apiLog } from "@/logs/api-log";
import { useApiLogStore } from "@/stores/api-log-store";
import { useCaptureStore } from "@/stores/capture-store";
import { useCostMeterStore } from "@/stores/cost-meter-store";
import { useSettingsStore } from "@/stores/settings-store";

/** One streamed answer from the active provider, as a page would ask for it. */
async function streamChat(prompt: string): Promise<{ text: string; pieces: string[] }> {
  const provider = await getProvider();
  const pieces: string[] = [];
  const result = await provider.chatStream({ messages: [{ role: "user", content: prompt }] }, (piece) => {
    pieces.push(piece);
  });
  return { text: result.text, pieces };
}

declare global {
  interface Window {
    __BML_TEST__?: Record<string, unknown>;
  }
}

export function installTestHooks(): void {
  window.__BML_TEST__ = {
    api,
    apiLog,
    retrieveEvidence,
    streamChat,
    useApiLogStore,
    useCaptureStore,
    useCostMeterStore,
    useSettingsStore,
  };
}
