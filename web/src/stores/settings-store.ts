// The window's settings store: loaded from the native side by `refresh` and changed only
// through its actions, each of which writes through the facade first and touches the store
// only after the write succeeded. Invariant: providerReady === hasApiKey || accountConnected.

import { create } from "zustand";
import { api } from "@/lib/api";
import { DEFAULT_ACCOUNT_BASE_URL } from "@/lib/constants";
import { isDesktopShell } from "@/lib/desktop";
import {
  DEFAULT_LOCAL_STT_BASE_URL,
  DEFAULT_LOCAL_STT_ENGINE_URL,
  DEFAULT_LOCAL_STT_MODEL,
  DEFAULT_LOCAL_STT_MODEL_ID,
  FEATURE_SETTING_KEYS,
  SETTING_DEFAULTS as D,
  SETTING_KEYS as K,
  readNumber,
  readNumberOrZero,
  readOnUnlessFalse,
  readOnlyTrue,
  readText,
  readTextNonEmpty,
  type FeatureFlag,
  type FeatureFlags,
  type SettingsMap,
} from "@/lib/settings-keys";
import { clamp } from "@/lib/utils";

export interface SettingsValues {
  loaded: boolean;
  provider: string;
  modelChat: string;
  modelEmbed: string;
  modelStt: string;
  modelRouter: string;
  reasoningEffort: string;
  sttRealtime: boolean;
  pushToAnswer: boolean;
  watchScreen: boolean;
  telemetry: boolean;
  scanModelEnabled: boolean;
  dualModel: boolean;
  vadEagerness: string;
  smartTriage: boolean;
  triageThreshold: number;
  retrievalThreshold: number;
  features: FeatureFlags;
  budgetCapUsd: number;
  localSttBaseUrl: string;
  localSttModel: string;
  localSttCommand: string;
  localSttEngineUrl: string;
  localSttEngineInstalled: string;
  localSttModelId: string;
  localSttEnginePath: string;
  localSttModelPath: string;
  liveSystemPrompt: string;
  scanModel: string;
  deepModel: string;
  deepReasoningEffort: string;
  accountBaseUrl: string;
  hasApiKey: boolean;
  accountConnected: boolean;
  providerReady: boolean;
  accountEmail: string | null;
  sessionExpired: boolean;
  appVersion: string;
  platform: string;
}

export type ModelKind = "chat" | "embed" | "stt" | (string & {});

export interface SettingsActions {
  refresh: () => Promise<void>;
  setProvider: (provider: string) => Promise<void>;
  setModel: (kind: ModelKind, model: string) => Promise<void>;
  setReasoningEffort: (value: string) => Promise<void>;
  setPushToAnswer: (flag: boolean) => Promise<void>;
  setWatchScreen: (flag: boolean) => Promise<void>;
  setSttRealtime: (flag: boolean) => Promise<void>;
  setSmartTriage: (flag: boolean) => Promise<void>;
  setScanModelEnabled: (flag: boolean) => Promise<void>;
  setDualModel: (flag: boolean) => Promise<void>;
  setVadEagerness: (value: string) => Promise<void>;
  setModelRouter: (model: string) => Promise<void>;
  setTriageThreshold: (value: number) => Promise<void>;
  setFeature: (flag: FeatureFlag, on: boolean) => Promise<void>;
  setBudgetCap: (amount: number) => Promise<void>;
  setLocalStt: (baseUrl: string, model: string, command: string) => Promise<void>;
  setLocalSttEngineUrl: (url: string) => Promise<void>;
  setLocalSttEngineInstalled: (value: string) => Promise<void>;
  setLiveSystemPrompt: (text: string) => Promise<void>;
  setScanModel: (model: string) => Promise<void>;
  setDeepModel: (model: string) => Promise<void>;
  setDeepReasoningEffort: (value: string) => Promise<void>;
  setLocalSttModelId: (id: string) => Promise<void>;
  setLocalSttBinaries: (enginePath: string, modelPath: string) => Promise<void>;
  setApiKey: (key: string) => Promise<void>;
  clearApiKey: () => Promise<void>;
  setAccountBaseUrl: (url: string) => Promise<void>;
}

export type SettingsState = SettingsValues & SettingsActions;

const NO_FEATURES: FeatureFlags = {
  diarization: false,
  localWhisper: false,
  dsp: false,
  piiRedaction: false,
  recordReplay: false,
  evalHarness: false,
  budgetAlerts: false,
};

export const INITIAL_SETTINGS: SettingsValues = {
  loaded: false,
  provider: D.provider,
  modelChat: D.modelChat,
  modelEmbed: D.modelEmbed,
  modelStt: D.modelStt,
  modelRouter: D.modelRouter,
  reasoningEffort: D.reasoningEffort,
  sttRealtime: true,
  pushToAnswer: false,
  watchScreen: false,
  telemetry: false,
  scanModelEnabled: false,
  dualModel: false,
  vadEagerness: D.vadEagerness,
  smartTriage: true,
  triageThreshold: D.triageThreshold,
  retrievalThreshold: D.retrievalThreshold,
  features: NO_FEATURES,
  budgetCapUsd: D.budgetCapUsd,
  localSttBaseUrl: D.localSttBaseUrl,
  localSttModel: D.localSttModel,
  localSttCommand: D.localSttCommand,
  localSttEngineUrl: D.localSttEngineUrl,
  localSttEngineInstalled: D.localSttEngineInstalled,
  localSttModelId: D.localSttModelId,
  localSttEnginePath: D.localSttEnginePath,
  localSttModelPath: D.localSttModelPath,
  liveSystemPrompt: D.liveSystemPrompt,
  scanModel: D.scanModel,
  deepModel: D.deepModel,
  deepReasoningEffort: D.deepReasoningEffort,
  accountBaseUrl: D.accountBaseUrl,
  hasApiKey: false,
  accountConnected: false,
  providerReady: false,
  accountEmail: null,
  sessionExpired: false,
  appVersion: "",
  platform: "",
};

/** The store fields that `refresh` derives from the plain settings map. */
export function valuesFromSettings(map: SettingsMap): Omit<
  SettingsValues,
  "loaded" | "hasApiKey" | "accountConnected" | "providerReady" | "accountEmail" | "sessionExpired" | "appVersion" | "platform"
> {
  const features = { ...NO_FEATURES };
  for (const [flag, key] of Object.entries(FEATURE_SETTING_KEYS) as [FeatureFlag, string][]) {
    features[flag] = readOnlyTrue(map[key]);
  }
  return {
    provider: readText(map[K.provider], D.provider),
    modelChat: readText(map[K.modelChat], D.modelChat),
    modelEmbed: readText(map[K.modelEmbed], D.modelEmbed),
    modelStt: readText(map[K.modelStt], D.modelStt),
    modelRouter: readText(map[K.modelRouter], D.modelRouter),
    reasoningEffort: readText(map[K.reasoningEffort], D.reasoningEffort),
    sttRealtime: readOnUnlessFalse(map[K.sttRealtime]),
    pushToAnswer: readOnlyTrue(map[K.pushToAnswer]),
    watchScreen: readOnlyTrue(map[K.watchScreen]),
    telemetry: readOnlyTrue(map[K.telemetry]),
    scanModelEnabled: readOnlyTrue(map[K.scanModelEnabled]),
    dualModel: readOnlyTrue(map[K.dualModel]),
    vadEagerness: readTextNonEmpty(map[K.vadEagerness], D.vadEagerness),
    smartTriage: readOnUnlessFalse(map[K.smartTriage]),
    triageThreshold: readNumber(map[K.triageThreshold], D.triageThreshold),
    retrievalThreshold: readNumber(map[K.retrievalThreshold], D.retrievalThreshold),
    features,
    budgetCapUsd: readNumberOrZero(map[K.budgetCapUsd]),
    localSttBaseUrl: readText(map[K.localSttBaseUrl], D.localSttBaseUrl),
    localSttModel: readText(map[K.localSttModel], D.localSttModel),
    localSttCommand: readText(map[K.localSttCommand], D.localSttCommand),
    localSttEngineUrl: readText(map[K.localSttEngineUrl], D.localSttEngineUrl),
    localSttEngineInstalled: readText(map[K.localSttEngineInstalled], D.localSttEngineInstalled),
    localSttModelId: readText(map[K.localSttModelId], D.localSttModelId),
    localSttEnginePath: readText(map[K.localSttEnginePath], D.localSttEnginePath),
    localSttModelPath: readText(map[K.localSttModelPath], D.localSttModelPath),
    liveSystemPrompt: readText(map[K.liveSystemPrompt], D.liveSystemPrompt),
    scanModel: readText(map[K.scanModel], D.scanModel),
    deepModel: readText(map[K.deepModel], D.deepModel),
    deepReasoningEffort: readText(map[K.deepReasoningEffort], D.deepReasoningEffort),
    accountBaseUrl: readText(map[K.accountBaseUrl], D.accountBaseUrl),
  };
}

/**
 * The account start-up step run by `refresh` when an account is connected (reads the stored
 * token; sets the e-mail or marks the account disconnected). Installed by the account code.
 */
let accountStartupStep: (() => Promise<void>) | null = null;

export function setAccountStartupStep(step: (() => Promise<void>) | null): void {
  accountStartupStep = step;
}

const flagText = (flag: boolean) => (flag ? "true" : "false");
const VAD_LEVELS: readonly string[] = ["low", "medium", "high"];

export const useSettingsStore = create<SettingsState>()((set, get) => {
  /** Persists `value` under `key`, then applies `change`. */
  const write = async (key: string, value: string, change: Partial<SettingsValues>) => {
    await api.settings.set(key, value);
    set(change);
  };

  return {
    ...INITIAL_SETTINGS,

    async refresh() {
      if (!isDesktopShell()) {
        set({ loaded: true });
        return;
      }
      // One after another, in this order; a failure here rejects and leaves the store alone.
      const map = await api.settings.all();
      const hasApiKey = await api.secrets.has(K.apiKey);
      const accountConnected = await api.secrets.has(K.accountToken);
      const info = await api.app.info().catch(() => null);
      set({
        ...valuesFromSettings(map),
        hasApiKey,
        accountConnected,
        providerReady: hasApiKey || accountConnected,
        appVersion: info?.version ?? "",
        platform: info?.platform ?? "",
        loaded: true,
      });
      if (accountConnected && accountStartupStep !== null) {
        accountStartupStep().catch(() => undefined);
      }
    },

    setProvider: (provider) => write(K.provider, provider, { provider }),

    setModel(kind, model) {
      if (kind === "chat") return write(K.modelChat, model, { modelChat: model });
      if (kind === "embed") return write(K.modelEmbed, model, { modelEmbed: model });
      return write(K.modelStt, model, { modelStt: model });
    },

    setReasoningEffort: (value) => write(K.reasoningEffort, value, { reasoningEffort: value }),
    setPushToAnswer: (flag) => write(K.pushToAnswer, flagText(flag), { pushToAnswer: flag }),
    setWatchScreen: (flag) => write(K.watchScreen, flagText(flag), { watchScreen: flag }),
    setSttRealtime: (flag) => write(K.sttRealtime, flagText(flag), { sttRealtime: flag }),
    setSmartTriage: (flag) => write(K.smartTriage, flagText(flag), { smartTriage: flag }),
    setScanModelEnabled: (flag) =>
      write(K.scanModelEnabled, flagText(flag), { scanModelEnabled: flag }),
    setDualModel: (flag) => write(K.dualModel, flagText(flag), { dualModel: flag }),

    setVadEagerness(value) {
      const stored = VAD_LEVELS.includes(value) ? value : "medium";
      return write(K.vadEagerness, stored, { vadEagerness: stored });
    },

    setModelRouter: (model) => write(K.modelRouter, model, { modelRouter: model }),

    setTriageThreshold(value) {
      const clamped = clamp(value, 0, 1);
      return write(K.triageThreshold, String(clamped), { triageThreshold: clamped });
    },

    async setFeature(flag, on) {
      await api.settings.set(FEATURE_SETTING_KEYS[flag], flagText(on));
      set({ features: { ...get().features, [flag]: on } });
    },

    setBudgetCap(amount) {
      const cap = Number.isFinite(amount) && amount > 0 ? amount : 0;
      return write(K.budgetCapUsd, String(cap), { budgetCapUsd: cap });
    },

    async setLocalStt(baseUrl, model, command) {
      const base = baseUrl.trim() || DEFAULT_LOCAL_STT_BASE_URL;
      const label = model.trim() || DEFAULT_LOCAL_STT_MODEL;
      const line = command.trim();
      await api.settings.set(K.localSttBaseUrl, base);
      await api.settings.set(K.localSttModel, label);
      await api.settings.set(K.localSttCommand, line);
      set({ localSttBaseUrl: base, localSttModel: label, localSttCommand: line });
    },

    setLocalSttEngineUrl(url) {
      const value = url.trim() || DEFAULT_LOCAL_STT_ENGINE_URL;
      return write(K.localSttEngineUrl, value, { localSttEngineUrl: value });
    },

    setLocalSttEngineInstalled: (value) =>
      write(K.localSttEngineInstalled, value, { localSttEngineInstalled: value }),

    setLiveSystemPrompt(text) {
      const value = text.trim();
      return write(K.liveSystemPrompt, value, { liveSystemPrompt: value });
    },

    setScanModel(model) {
      const value = model.trim();
      return write(K.scanModel, value, { scanModel: value });
    },

    setDeepModel(model) {
      const value = model.trim();
      return write(K.deepModel, value, { deepModel: value });
    },

    setDeepReasoningEffort: (value) =>
      write(K.deepReasoningEffort, value, { deepReasoningEffort: value }),

    setLocalSttModelId(id) {
      const value = id.trim() || DEFAULT_LOCAL_STT_MODEL_ID;
      return write(K.localSttModelId, value, { localSttModelId: value });
    },

    async setLocalSttBinaries(enginePath, modelPath) {
      const engine = enginePath.trim();
      const model = modelPath.trim();
      await api.settings.set(K.localSttEnginePath, engine);
      await api.settings.set(K.localSttModelPath, model);
      set({ localSttEnginePath: engine, localSttModelPath: model });
    },

    async setApiKey(key) {
      await api.secrets.set(K.apiKey, key);
      set({ hasApiKey: true, providerReady: true });
    },

    async clearApiKey() {
      await api.secrets.delete(K.apiKey);
      set((state) => ({ hasApiKey: false, providerReady: state.accountConnected }));
      get().refresh().catch(() => undefined);
    },

    setAccountBaseUrl(url) {
      const value = url.trim().replace(/\/+$/, "") || DEFAULT_ACCOUNT_BASE_URL;
      return write(K.accountBaseUrl, value, { accountBaseUrl: value });
    },
  };
});

/**
 * Changes the account fields (used by the account code) and keeps providerReady in the same
 * update, so no subscriber ever sees the two disagree.
 */
export function applyAccountState(change: {
  accountConnected?: boolean;
  accountEmail?: string | null;
  sessionExpired?: boolean;
}): void {
  useSettingsStore.setState((state) => {
    const accountConnected = change.accountConnected ?? state.accountConnected;
    return { ...change, accountConnected, providerReady: state.hasApiKey || accountConnected };
  });
}
