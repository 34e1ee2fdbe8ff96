// Importing a CV file as the new active profile, in the two steps the CV page shows apart (read
// the file here, then extract and import) and the live page runs as one. Both report the same
// failures with the same texts.

import { extractCvProfile } from "@/ai/tasks";
import type { Profile } from "@/data/schemas";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { parseDocument } from "./document";
import { importProfile, profileFromExtraction, type ParsedFile } from "./profile";

/** Fewer characters than this (after trimming) are not sent to the model. */
const MIN_EXTRACT_CHARS = 20;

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
} as const;

/** The line that shows a CV import on its way, wherever it was started. */
export function cvImportOnItsWay(fileName: string | null): string {
  return `Importing ${fileName !== null && fileName !== "" ? fileName : "a CV"}… the new active profile appears when it is done.`;
}

/** Whether a CV import is on its way, on this page or another. */
export const cvImportRunning = () => useLiveActivityStore.getState().cvImports > 0;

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
 * counts as on its way throughout, so the live page does not start meanwhile.
 */
export async function extractAndImportCv(doc: ParsedFile): Promise<Profile> {
  if (doc.rawText.trim().length < MIN_EXTRACT_CHARS) throw new Error(CV_IMPORT_ERRORS.tooShort);
  refuseWhileLive();
  if (cvImportRunning()) throw new Error(CV_IMPORT_ERRORS.importRunning);
  const done = useLiveActivityStore.getState().beginCvImport(doc.fileName);
  try {
    const extraction = await extractCvProfile(doc.rawText);
    if (extraction.profile.name === "" && extraction.evidence.length === 0 && extraction.skills.length === 0) {
      throw new Error(CV_IMPORT_ERRORS.emptyProfile);
    }
    refuseWhileLive();
    return await importProfile(profileFromExtraction(extraction), doc, extraction.storyCandidates, refuseWhileLive);
  } finally {
    done();
  }
}

/** Both steps for one file. */
export async function importCvFile(file: File): Promise<Profile> {
  return extractAndImportCv(await readCvFile(file));
}
