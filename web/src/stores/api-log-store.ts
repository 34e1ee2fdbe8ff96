// The in-memory API-call log of this window: newest entry first, at most 500 entries, texts
// masked and cut to 8,000 characters as they come in. Lost when the page reloads.

import { create } from "zustand";
import { maskPii, maskSecrets, maskSecretsDeep, truncateForLog } from "@/logs/log-masking";
import { newId, nowIso } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settings-store";

export type ApiLogStatus = "pending" | "ok" | "error";
export type ApiLogCategory = "chat" | "stream" | "embed" | "rag" | "stt" | "ws" | "screen" | "other";

export interface ApiLogEntry {
  id: string;
  at: string;
  status: ApiLogStatus;
  category: ApiLogCategory | (string & {});
  label: string;
  model?: string;
  request?: string;
  response?: string;
  error?: string;
  meta?: Record<string, unknown>;
  durationMs?: number;
}

export type ApiLogFields = Omit<ApiLogEntry, "id" | "at" | "status"> & { status?: ApiLogStatus };
export type ApiLogPatch = Partial<Omit<ApiLogEntry, "id" | "at">>;

export const API_LOG_CAPACITY = 500;

export interface ApiLogState {
  entries: ApiLogEntry[];
  enabled: boolean;
  add: (fields: ApiLogFields) => string;
  update: (id: string, patch: ApiLogPatch) => void;
  clear: () => void;
  setEnabled: (flag: boolean) => void;
}

function maskText(text: string | undefined): string | undefined {
  const clean = maskSecrets(text);
  return useSettingsStore.getState().features.piiRedaction ? maskPii(clean) : clean;
}

/** The patch with its texts masked and cut; fields it does not carry stay absent. */
function cleanFields<T extends ApiLogPatch>(fields: T): T {
  const out: T = { ...fields };
  if ("request" in fields) out.request = truncateForLog(maskText(fields.request));
  if ("response" in fields) out.response = truncateForLog(maskText(fields.response));
  if ("error" in fields) out.error = maskText(fields.error);
  if (fields.meta !== undefined) out.meta = maskSecretsDeep(fields.meta) as Record<string, unknown>;
  return out;
}

export const useApiLogStore = create<ApiLogState>()((set, get) => ({
  entries: [],
  enabled: true,

  add(fields) {
    const id = newId();
    if (!get().enabled) return id;
    const entry: ApiLogEntry = {
      ...cleanFields(fields),
      id,
      at: nowIso(),
      status: fields.status ?? "pending",
    };
    set((state) => ({ entries: [entry, ...state.entries].slice(0, API_LOG_CAPACITY) }));
    return id;
  },

  update(id, patch) {
    const index = get().entries.findIndex((e) => e.id === id);
    if (index < 0) return;
    const clean = cleanFields(patch);
    set((state) => ({
      entries: state.entries.map((e) => (e.id === id ? { ...e, ...clean } : e)),
    }));
  },

  clear() {
    set({ entries: [] });
  },

  setEnabled(flag) {
    set({ enabled: flag });
  },
}));
