// The self-update calls of the facade, over the shell's updater and process services.
// `check` never fails: outside the shell, or when the service refuses or is not there yet, it
// answers "no update". The service keeps each offered update under a handle (`rid`) that the
// download and the install name; download progress arrives as "updater:progress" events.

import { isDesktopShell } from "@/lib/desktop";
import { AppError, invoke, listen } from "@/shell";

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  body: string | null;
  date: string | null;
}

/** An offered update; `info` is what the page shows, `rid` the service's handle. */
export interface UpdateHandle {
  info: UpdateInfo;
  rid: number;
}

export interface UpdateProgress {
  downloaded: number;
  total?: number;
}

// The schemas (and zod with them) load on first use: nothing at start-up needs them.
const loadSchemas = () => import("./updater-schemas");

const DESKTOP_ONLY = "Updates require the desktop app.";

async function check(): Promise<UpdateHandle | null> {
  if (!isDesktopShell()) return null;
  try {
    const reply = await invoke("plugin:updater|check");
    if (reply == null) return null;
    const { offerSchema } = await loadSchemas();
    const parsed = offerSchema.safeParse(reply);
    if (!parsed.success) return null;
    const { rid, ...info } = parsed.data;
    return { info, rid };
  } catch {
    return null;
  }
}

async function download(update: UpdateHandle, onProgress?: (p: UpdateProgress) => void): Promise<void> {
  if (!isDesktopShell()) throw new AppError("UNKNOWN", DESKTOP_ONLY);
  const { progressSchema } = await loadSchemas();
  const unlisten = await listen(
    "updater:progress",
    (payload: { rid?: unknown; downloaded?: unknown; total?: unknown } | null) => {
      const parsed = progressSchema.safeParse(payload);
      if (!parsed.success || parsed.data.rid !== update.rid) return;
      const { downloaded, total } = parsed.data;
      onProgress?.(total === undefined ? { downloaded } : { downloaded, total });
    },
  );
  try {
    await invoke("plugin:updater|download", { rid: update.rid });
  } finally {
    unlisten();
  }
}

async function install(update: UpdateHandle): Promise<void> {
  if (!isDesktopShell()) throw new AppError("UNKNOWN", DESKTOP_ONLY);
  await invoke("plugin:updater|install", { rid: update.rid });
  await invoke("plugin:process|restart").catch(() => undefined);
}

export const updater = { check, download, install };
