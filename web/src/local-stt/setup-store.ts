// The page-side manager of the local speech-to-text server: downloads the engine and the model
// through native commands, starts the server, waits until it answers and records its address.
// A module-level store, so a setup keeps running when the Settings page is left.

import { create } from "zustand";
import { api, listenEvent, type UnlistenFn } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { useSettingsStore } from "@/stores/settings-store";
import { whisperModelUrl, type WhisperModel } from "./models";

const SERVER_WAIT_MS = 180_000;
const PING_PAUSE_MS = 1_000;
export const CRASHED_TEXT =
  "Server exited right after starting — the model/engine may be incompatible. Try a different model.";

export type ServerWait = "ready" | "crashed" | "timeout";
type DownloadLabel = "engine" | "model";

export interface LocalSttSetupState {
  busy: boolean;
  phase: string;
  enginePct: number | null;
  modelPct: number | null;
  running: boolean;
  port: number | null;
  /** SHA-256 of the last engine archive downloaded, for the user to compare with its source. */
  engineSha256: string | null;
  ensure: () => Promise<void>;
  refreshStatus: () => Promise<void>;
  /** `models`: the model list shown to the user; the chosen model's listed size is checked. */
  setup: (models?: readonly WhisperModel[]) => Promise<void>;
  stop: () => Promise<void>;
}

interface Waiter {
  resolve: (path: string) => void;
  reject: (error: Error) => void;
}

/** The setup step waiting for each download; a new waiter replaces the old one. */
const downloadWaiters = new Map<string, Waiter>();
let listening = false;
let unlisteners: UnlistenFn[] = [];

const messageOf = (e: unknown, fallback: string) =>
  e instanceof Error && e.message !== "" ? e.message : typeof e === "string" && e !== "" ? e : fallback;

function waitForDownload(label: DownloadLabel): Promise<string> {
  return new Promise((resolve, reject) => {
    downloadWaiters.set(label, { resolve, reject });
  });
}

/** Starts a download and waits for its done or error event; a refused call fails at once. */
async function download(label: DownloadLabel, start: () => Promise<unknown>): Promise<string> {
  const done = waitForDownload(label);
  try {
    await start();
  } catch (e) {
    downloadWaiters.delete(label);
    throw e;
  }
  return done;
}

function takeWaiter(label: unknown): Waiter | undefined {
  if (typeof label !== "string") return undefined;
  const waiter = downloadWaiters.get(label);
  downloadWaiters.delete(label);
  return waiter;
}

export function downloadPercent(received: unknown, total: unknown): number | null {
  const r = typeof received === "number" ? received : 0;
  const t = typeof total === "number" ? total : 0;
  if (t !== 0) return Math.round((r / t) * 100);
  return r !== 0 ? 0 : null;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Asks status and ping until the server answers, exits or the time limit passes. */
async function waitForLocalServer(baseUrl: string, limitMs: number): Promise<ServerWait> {
  // By the monotonic clock: a wall-clock step would cut or stretch the wait.
  const start = performance.now();
  while (performance.now() - start < limitMs) {
    const alive = await api.localStt.status().catch(() => true);
    if (!alive) return "crashed";
    if (await api.localStt.ping(baseUrl).catch(() => false)) return "ready";
    await sleep(PING_PAUSE_MS);
  }
  return "timeout";
}

const settings = () => useSettingsStore.getState();

export const useLocalSttSetupStore = create<LocalSttSetupState>()((set, get) => ({
  busy: false,
  phase: "",
  enginePct: null,
  modelPct: null,
  running: false,
  port: null,
  engineSha256: null,

  async ensure() {
    if (listening || !isDesktopShell()) return;
    listening = true;
    unlisteners = await Promise.all([
      listenEvent(
        "localstt:download:progress",
        (p: { label?: unknown; received?: unknown; total?: unknown } | null) => {
          if (typeof p?.label !== "string" || p.label === "") return;
          const pct = downloadPercent(p.received, p.total);
          set(p.label === "engine" ? { enginePct: pct } : { modelPct: pct });
        },
      ),
      listenEvent("localstt:download:done", (p: { label?: unknown; path?: unknown; sha256?: unknown } | null) => {
        if (p?.label === "engine" && typeof p.sha256 === "string") set({ engineSha256: p.sha256 });
        takeWaiter(p?.label)?.resolve(typeof p?.path === "string" ? p.path : "");
      }),
      listenEvent("localstt:download:error", (p: { label?: unknown; message?: unknown } | null) => {
        const message = typeof p?.message === "string" && p.message !== "" ? p.message : "download failed";
        takeWaiter(p?.label)?.reject(new Error(message));
      }),
    ]);
    await get().refreshStatus();
  },

  async refreshStatus() {
    if (!isDesktopShell()) return;
    try {
      const running = await api.localStt.status();
      set({ running });
    } catch {
      // The poll tries again.
    }
  },

  async setup(models = []) {
    if (!isDesktopShell() || get().busy) return;
    set({ busy: true, phase: "Preparing…", enginePct: null, modelPct: null });
    try {
      const snapshot = settings();
      await snapshot.setLocalSttModelId(snapshot.localSttModelId);
      const modelId = settings().localSttModelId;
      const engineUrl = snapshot.localSttEngineUrl;

      let enginePath = snapshot.localSttEnginePath;
      if (enginePath === "" || snapshot.localSttEngineInstalled !== engineUrl) {
        set({ phase: engineUrl.includes("cuda") ? "Downloading GPU engine…" : "Downloading engine…" });
        enginePath = await download("engine", () => api.localStt.downloadEngine(engineUrl));
        await settings().setLocalSttEngineInstalled(engineUrl);
      }

      let modelPath = snapshot.localSttModelPath;
      if (modelPath === "" || !modelPath.endsWith(modelId)) {
        set({ phase: "Downloading model…" });
        const listedSize = models.find((m) => m.name === modelId)?.size ?? 0;
        modelPath = await download("model", () =>
          api.localStt.downloadModel(whisperModelUrl(modelId), modelId, listedSize > 0 ? listedSize : null),
        );
      }

      await settings().setLocalSttBinaries(enginePath, modelPath);

      set({ phase: "Starting server…" });
      const port = await api.localStt.autostart(enginePath, modelPath);
      const baseUrl = `http://127.0.0.1:${String(port)}`;

      set({ phase: "Loading model…" });
      const outcome = await waitForLocalServer(baseUrl, SERVER_WAIT_MS);
      if (outcome === "crashed") {
        set({ running: false, phase: CRASHED_TEXT });
        return;
      }
      const fresh = settings();
      await fresh.setLocalStt(baseUrl, fresh.localSttModel, fresh.localSttCommand);
      set({
        running: true,
        port,
        phase:
          outcome === "ready"
            ? `Running on port ${String(port)} ✓`
            : `Started (port ${String(port)}) — model still loading, give it a moment.`,
      });
    } catch (e) {
      set({ phase: messageOf(e, "Setup failed.") });
    } finally {
      set({ busy: false });
    }
  },

  async stop() {
    if (!isDesktopShell()) return;
    try {
      await api.localStt.stop();
      set({ running: false, phase: "Server stopped." });
    } catch (e) {
      set({ phase: messageOf(e, "Failed to stop.") });
    }
  },
}));

/** Forgets the listeners and waiters and resets the store (each test has a new bridge). */
export function resetLocalSttSetup(): void {
  for (const unlisten of unlisteners) unlisten();
  unlisteners = [];
  listening = false;
  downloadWaiters.clear();
  useLocalSttSetupStore.setState({
    busy: false,
    phase: "",
    enginePct: null,
    modelPct: null,
    running: false,
    port: null,
  });
}
