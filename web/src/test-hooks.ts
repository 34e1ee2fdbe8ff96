// Test builds only: hands the whole-app tests the stores they need to stage what no page can
// produce yet (a logged call, a running capture, a streamed answer, a retrieval). Never loaded
// by a release build.

import { getProvider } from "@/ai";
import { retrieveEvidence } from "@/live/ai/retrieval";
import { api } from "@/lib/api";
import { apiLog } from "@/ai/api-log";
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

export interface PdfExtractionTimes {
  /** `parseDocument` of a File made beforehand, as the file input hands it over (ms). */
  wrappedMs: number;
  /** pdf.js's own getDocument and getTextContent of every page, given the bytes (ms). */
  rawMs: number;
  /** pdf.js's own getDocument and getTextContent of every page over the same File, read first (ms). */
  rawFileMs: number;
  /** The reader's pdf.js part alone (`pdfText`), given the bytes (ms). */
  bytesMs: number;
  /** Reading the File into bytes, which `parseDocument` does and pdf.js alone does not (ms). */
  readMs: number;
  /** The smallest step of this page's clock seen (ms). */
  clockStepMs: number;
  chars: number;
}

/**
 * Median times of extracting the text of one PDF through `parseDocument` and through pdf.js's
 * own getDocument and getTextContent, with the same worker. Each sample times `batch` runs in a
 * row, so a coarse page clock still resolves a run; the kinds alternate and swap order every
 * round, so drift of the machine's speed falls on both alike.
 */
async function timePdfExtraction(base64: string, rounds: number, batch: number): Promise<PdfExtractionTimes> {
  const { loadPdfJs, parseDocument, pdfText } = await import("@/cv/document");
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const lib = await loadPdfJs();
  const raw = async (data: Uint8Array = bytes.slice()) => {
    // getDocument takes the buffer over, so each run gets its own copy.
    const task = lib.getDocument({ data, isEvalSupported: false });
    const doc = await task.promise;
    for (let n = 1; n <= doc.numPages; n++) await (await doc.getPage(n)).getTextContent();
    await task.destroy();
  };
  const files = () => Array.from({ length: batch }, () => new File([bytes], "bench.pdf"));
  const perRun = async <T>(inputs: T[], run: (input: T) => Promise<unknown>) => {
    const start = performance.now();
    for (const input of inputs) await run(input);
    return (performance.now() - start) / inputs.length;
  };
  const runs = Array.from({ length: batch }, () => undefined);
  const timeRaw = () => perRun(runs, () => raw());
  const timeRawFile = () => perRun(files(), async (file) => raw(new Uint8Array(await file.arrayBuffer())));
  const timeWrapped = () => perRun(files(), parseDocument);
  const timeBytes = () => perRun(runs, () => pdfText(bytes.slice()));
  const timeRead = () => perRun(files(), (file) => file.arrayBuffer());
  await raw();
  const chars = (await parseDocument(new File([bytes], "bench.pdf"))).charCount;
  const rawTimes: number[] = [];
  const rawFileTimes: number[] = [];
  const wrappedTimes: number[] = [];
  const bytesTimes: number[] = [];
  const readTimes: number[] = [];
  for (let i = 0; i < rounds; i++) {
    if (i % 2 === 0) {
      rawTimes.push(await timeRaw());
      rawFileTimes.push(await timeRawFile());
      wrappedTimes.push(await timeWrapped());
    } else {
      wrappedTimes.push(await timeWrapped());
      rawFileTimes.push(await timeRawFile());
      rawTimes.push(await timeRaw());
    }
    bytesTimes.push(await timeBytes());
    readTimes.push(await timeRead());
  }
  let clockStepMs = Infinity;
  for (let i = 0; i < 1000; i++) {
    const a = performance.now();
    let b = performance.now();
    while (b === a) b = performance.now();
    clockStepMs = Math.min(clockStepMs, b - a);
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0;
  return {
    wrappedMs: median(wrappedTimes),
    rawMs: median(rawTimes),
    rawFileMs: median(rawFileTimes),
    bytesMs: median(bytesTimes),
    readMs: median(readTimes),
    clockStepMs,
    chars,
  };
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
