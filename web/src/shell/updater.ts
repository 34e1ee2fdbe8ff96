// The page side of the shell's self-updater and process services: look for a newer version,
// download it with progress (the shell keeps it only when its signature verifies), install it
// over the running program, and relaunch. Every failure is an AppError.

import { listen } from "./events";
import { AppError, invoke } from "./invoke";

/** An offered update; `rid` is the shell's handle for the later calls. */
export interface Update {
  rid: number;
  version: string;
  currentVersion: string;
  body: string | null;
  date: string | null;
}

/** Bytes received so far; `total` is the announced length, absent when none was announced. */
export interface DownloadProgress {
  downloaded: number;
  total?: number;
}

/** The event through which the shell reports a running download to the calling window. */
export const UPDATER_PROGRESS_EVENT = "updater:progress";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0;
}

/** Resolves with the offered update, or null when no newer version is offered. */
export async function checkForUpdate(): Promise<Update | null> {
  const reply = await invoke("plugin:updater|check");
  if (reply === null || reply === undefined) return null;
  if (
    !isObject(reply) ||
    typeof reply.rid !== "number" ||
    !Number.isInteger(reply.rid) ||
    typeof reply.version !== "string" ||
    reply.version === ""
  ) {
    throw new AppError("UNKNOWN", "The updater answered with an unexpected value.");
  }
  return {
    rid: reply.rid,
    version: reply.version,
    currentVersion: textOrNull(reply.currentVersion) ?? "",
    body: textOrNull(reply.body),
    date: textOrNull(reply.date),
  };
}

/**
 * Downloads `update`, calling `onProgress` with each progress record of this download: first
 * {downloaded: 0, total?}, then after each chunk. Resolves once the download is verified and
 * kept; rejects with the shell's error (a refused signature among them).
 */
export async function downloadUpdate(
  update: Update,
  onProgress?: (progress: DownloadProgress) => void,
): Promise<void> {
  // Subscribed before the call so the first record cannot be missed.
  const unlisten = await listen(UPDATER_PROGRESS_EVENT, (payload) => {
    if (!onProgress || !isObject(payload) || payload.rid !== update.rid) return;
    if (!isCount(payload.downloaded)) return;
    onProgress(
      isCount(payload.total)
        ? { downloaded: payload.downloaded, total: payload.total }
        : { downloaded: payload.downloaded },
    );
  });
  try {
    await invoke("plugin:updater|download", { rid: update.rid });
  } finally {
    unlisten();
  }
}

/** Replaces the program with the downloaded `update`; rejects when that cannot be done. */
export async function installUpdate(update: Update): Promise<void> {
  await invoke("plugin:updater|install", { rid: update.rid });
}

/** Ends the program in the orderly way and starts it again (the installed version). */
export async function relaunch(): Promise<void> {
  await invoke("plugin:process|restart");
}
