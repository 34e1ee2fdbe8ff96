// Importing a CV file as the new active profile, in the two steps the CV page shows apart (read
// the file here, then extract and import) and the live page runs as one. Both report the same
// failures with the same texts.

import { extractCvProfile } from "@/ai/tasks";
import type { Profile } from "@/data/schemas";
import { selectCvImporting, useLiveActivityStore } from "@/stores/live-activity-store";
import { parseDocument } from "./document";
import { importProfile, profileFromExtraction, type ParsedFile } from "./profile";

/** Fewer characters than this (after trimming) are not sent to the model. */
const MIN_EXTRACT_CHARS = 20;

/**
 * How long an import may take before it is stopped with nothing stored: a request that never
 * settles would otherwise hold the import lock (Extract, the live upload, the live Start) until
 * the app is restarted.
 */
export const CV_IMPORT_TIME_LIMIT_MS = 300_000;

export const CV_IMPORT_ERRORS = {
  noText: "No readable text was found in that file. Try a different export.",
  unreadable: "Could not read that file.",
  tooShort:
    "No readable text was extracted from this file — it may be a scanned/image PDF. Try a .txt or .docx, or a text-based PDF.",
  emptyProfile:
    "The model returned an empty profile. Open System → Logs to see the extraction request/response, then retry or check the chat model.",
  sessionRunning:
    "A live session is answering from the current profile — stop it before importing a new CV (the import replaces that profile's evidence).",
  importRunning: "Another CV import is on its way — wait until it is done, then import this one.",
  timedOut:
    "The CV import got no answer from the AI provider within 5 minutes and was stopped; nothing was stored. Check your provider settings (System → Logs shows the call), then try again.",
} as const;

/** The end of a CV import the user cancelled, nothing stored; shown as no error. */
export class CvImportCancelledError extends Error {
  override readonly name = "CvImportCancelledError";
  constructor() {
    super("CV import cancelled; nothing was stored.");
  }
}

/** The line that shows a CV import on its way, wherever it was started. */
export function cvImportOnItsWay(fileName: string | null): string {
  return `Importing ${fileName !== null && fileName !== "" ? fileName : "a CV"}… the new active profile appears when it is done.`;
}

/** The failure of an import whose file is no longer the one shown: another was chosen meanwhile. */
export function cvImportFailed(fileName: string, message: string): string {
  return `Importing ${fileName} failed: ${message}`;
}

/** Whether a CV import is on its way, on this page or another. */
export const cvImportRunning = () => selectCvImporting(useLiveActivityStore.getState());

/**
 * An import drops the other profiles' evidence, which a running session answers from; a
 * start under way counts, since it is taking a profile.
 */
export const liveSessionRunning = () => useLiveActivityStore.getState().active;

function refuseWhileLive() {
  if (liveSessionRunning()) throw new Error(CV_IMPORT_ERRORS.sessionRunning);
}

/** Parses the file on this machine; fails with a readable message when it has no text. */
export async function readCvFile(file: File): Promise<ParsedFile> {
  let parsed;
  try {
    parsed = await parseDocument(file);
  } catch (error) {
    throw error instanceof Error ? error : new Error(CV_IMPORT_ERRORS.unreadable);
  }
  if (parsed.rawText === "") throw new Error(CV_IMPORT_ERRORS.noText);
  return { ...parsed, fileName: file.name };
}

/**
 * Extracts the profile from the parsed text with the model and imports it as the new active
 * profile. Text too short for the model, an empty extraction, another import on its way and a
 * live session running (also one that started during the extraction or the embeddings) fail
 * before anything is stored: two imports would each leave their profile active. The import
 * counts as on its way throughout, so the live page does not start meanwhile. Until it begins
 * to store, the user may cancel it, and it ends by itself after `timeLimitMs`: either ends it
 * at once with nothing stored, also while a request of it still waits for its answer. Once it
 * stores, the time limit only leaves out the story seeds not stored yet.
 */
export async function extractAndImportCv(doc: ParsedFile, timeLimitMs = CV_IMPORT_TIME_LIMIT_MS): Promise<Profile> {
  if (doc.rawText.trim().length < MIN_EXTRACT_CHARS) throw new Error(CV_IMPORT_ERRORS.tooShort);
  refuseWhileLive();
  if (cvImportRunning()) throw new Error(CV_IMPORT_ERRORS.importRunning);
  const controller = new AbortController();
  const { signal } = controller;
  let storing = false;
  // Before it stores, a Cancel or the time limit ends the import at once, whatever it waits for.
  let stop: (reason: Error) => void = () => undefined;
  const stopped = new Promise<never>((_, reject) => {
    stop = (reason) => {
      if (signal.aborted) return;
      controller.abort(reason);
      if (!storing) reject(reason);
    };
  });
  const activity = useLiveActivityStore.getState();
  const done = activity.beginCvImport(doc.fileName, () => {
    stop(new CvImportCancelledError());
  });
  const timer = setTimeout(() => {
    stop(new Error(CV_IMPORT_ERRORS.timedOut));
  }, timeLimitMs);
  const mayStore = () => {
    if (signal.aborted) throw signal.reason instanceof Error ? signal.reason : new CvImportCancelledError();
    refuseWhileLive();
    storing = true;
    activity.withdrawCvImportCancel();
  };
  const work = (async () => {
    const extraction = await extractCvProfile(doc.rawText, { signal });
    if (extraction.profile.name === "" && extraction.evidence.length === 0 && extraction.skills.length === 0) {
      throw new Error(CV_IMPORT_ERRORS.emptyProfile);
    }
    refuseWhileLive();
    return importProfile(profileFromExtraction(extraction), doc, extraction.storyCandidates, { mayStore, signal });
  })();
  // The one that loses the race is settled quietly.
  work.catch(() => undefined);
  stopped.catch(() => undefined);
  try {
    return await Promise.race([work, stopped]);
  } finally {
    clearTimeout(timer);
    done();
  }
}

/** Both steps for one file. */
export async function importCvFile(file: File): Promise<Profile> {
  return extractAndImportCv(await readCvFile(file));
}
