// The self-update calls of the facade, over the shell's updater and process services.
// `check` never fails: outside the shell, or when the service refuses or is not there yet, it
// answers "no update". The download installs in the background (the running program is left
// alone until it is relaunched), so `install` only has to relaunch.

import { z } from "@/lib/zod";
import { isDesktopShell } from "@/lib/desktop";
import { AppError, invoke, listen } from "@/shell";

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  body: string | null;
  date: string | null;
}

/** An offered update; `info` is what the page shows, the rest belongs to the service. */
export interface UpdateHandle {
  info: UpdateInfo;
}

export interface UpdateProgress {
  downloaded: number;
  total?: number;
}

/** Event through which the updater service reports a running download. */
export const UPDATER_PROGRESS_EVENT = "updater:progress";

const updateInfoSchema = z.object({
  version: z.string().min(1),
  currentVersion: z.string().default(""),
  body: z.string().nullish().transform((v) => v ?? null),
  date: z.string().nullish().transform((v) => v ?? null),
});

const progressSchema = z.discriminatedUnion("event", [
  z.object({
    event: z.literal("Started"),
    data: z.object({ contentLength: z.number().nonnegative().nullish() }).optional(),
  }),
  z.object({ event: z.literal("Progress"), data: z.object({ chunkLength: z.number().nonnegative() }) }),
  z.object({ event: z.literal("Finished") }),
]);

const DESKTOP_ONLY = "Updates require the desktop app.";

async function check(): Promise<UpdateHandle | null> {
  if (!isDesktopShell()) return null;
  try {
    const reply = await invoke("plugin:updater|check");
    if (reply == null) return null;
    const parsed = updateInfoSchema.safeParse(reply);
    return parsed.success ? { info: parsed.data } : null;
  } catch {
    return null;
  }
}

// The service keeps the offered update itself, so the handle only has to be passed along.
async function download(_update: UpdateHandle, onProgress?: (p: UpdateProgress) => void): Promise<void> {
  if (!isDesktopShell()) throw new AppError("UNKNOWN", DESKTOP_ONLY);
  let downloaded = 0;
  let total: number | undefined;
  const report = () => onProgress?.(total === undefined ? { downloaded } : { downloaded, total });
  const unlisten = await listen(UPDATER_PROGRESS_EVENT, (payload) => {
    const parsed = progressSchema.safeParse(payload);
    if (!parsed.success) return;
    const record = parsed.data;
    if (record.event === "Started") {
      total = record.data?.contentLength ?? undefined;
    } else if (record.event === "Progress") {
      downloaded += record.data.chunkLength;
    } else if (total !== undefined) {
      downloaded = total;
    }
    report();
  });
  try {
    report();
    await invoke("plugin:updater|download_and_install");
  } finally {
    unlisten();
  }
}

async function install(): Promise<void> {
  if (!isDesktopShell()) throw new AppError("UNKNOWN", DESKTOP_ONLY);
  await invoke("plugin:process|restart").catch(() => undefined);
}

export interface Updater {
  check: () => Promise<UpdateHandle | null>;
  download: (update: UpdateHandle, onProgress?: (p: UpdateProgress) => void) => Promise<void>;
  install: (update: UpdateHandle) => Promise<void>;
}

export const updater: Updater = { check, download, install };
