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

/**
 * Median times of extracting the text of one PDF through `parseDocument` and through pdf.js's
 * own getDocument and getTextContent, alternated in this page with the same worker.
 */
async function timePdfExtraction(
  base64: string,
  rounds: number,
): Promise<{ wrappedMs: number; rawMs: number; readMs: number; chars: number }> {
  const { loadPdfJs, parseDocument } = await import("@/cv/document");
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const lib = await loadPdfJs();
  const raw = async () => {
    const task = lib.getDocument({ data: bytes.slice(), isEvalSupported: false });
    const doc = await task.promise;
    for (let n = 1; n <= doc.numPages; n++) await (await doc.getPage(n)).getTextContent();
    await task.destroy();
  };
  const wrapped = () => parseDocument(new File([bytes], "bench.pdf"));
  const time = async (run: () => Promise<unknown>) => {
    const start = performance.now();
    await run();
    return performance.now() - start;
  };
  await raw();
  const chars = (await wrapped()).charCount;
  const rawTimes: number[] = [];
  const wrappedTimes: number[] = [];
  const readTimes: number[] = [];
  for (let i = 0; i < rounds; i++) {
    rawTimes.push(await time(raw));
    wrappedTimes.push(await time(wrapped));
    readTimes.push(await time(() => new File([bytes], "bench.pdf").arrayBuffer()));
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0;
  return { wrappedMs: median(wrappedTimes), rawMs: median(rawTimes), readMs: median(readTimes), chars };
}

/** Whether pdf.js, once loaded, talks to a worker the page started (not an in-page fallback). */
async function pdfWorkerStarted(): Promise<boolean> {
  const { loadPdfJs } = await import("@/cv/document");
  return (await loadPdfJs()).GlobalWorkerOptions.workerPort instanceof Worker;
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
    pdfWorkerStarted,
    streamChat,
    timePdfExtraction,
    useApiLogStore,
    useCaptureStore,
    useCostMeterStore,
    useSettingsStore,
  };
}
