// The window's settings store: loaded from the native side by `refresh` and changed only
// through its actions, each of which writes through the facade first and touches the store
// only after the write succeeded. It is the page's one way to read and write settings; each
// window has its own, kept in step with the others' writes by the "settings:changed" that
// native code sends once each write has committed.
// Invariant: providerReady === hasApiKey || accountConnected.

import { create } from "zustand";
import { assertAccountBaseUrl } from "@/settings/account-base-url";
import { assertSendableApiKey } from "@/settings/api-key";
import { api, listenEvent, type UnlistenFn } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { createSubscriptions } from "@/lib/subscriptions";
import { getCurrentWindow } from "@/shell";
import {
  FEATURE_PROPERTIES,
  REDACTED,
  SETTINGS,
  SETTING_KEYS as K,
  fieldsFromSettings,
  normalizeSetting,
  readSetting,
  storedTextOf,
  type FeatureFlag,
  type FeatureProperty,
  type FieldProperty,
  type SettingProperty,
  type SettingValue,
  type SettingsChange,
  type SettingsFields,
  type SettingsMap,
} from "@/settings/settings-keys";

/** Every field of the store: the settings table's, then those of secrets, account and app. */
export interface SettingsValues extends SettingsFields {
  loaded: boolean;
  hasApiKey: boolean;
  accountConnected: boolean;
  providerReady: boolean;
  accountEmail: string | null;
  sessionExpired: boolean;
  appVersion: string;
  platform: string;
  /**
   * The stored texts under their keys, as last loaded or written (a key without a row is
   * missing); read by property through `read` and `storedText`.
   */
  stored: SettingsMap;
}

export type ModelKind = "chat" | "embed" | "stt" | (string & {});

export interface SettingsActions {
  refresh: () => Promise<void>;
  /** The value of `property` as last loaded or written; its default when it has no row. */
  read: <P extends SettingProperty>(property: P) => SettingValue<P>;
  /**
   * The text stored for `property`, undefined when it has no row: for the readers to whom a
   * missing row differs from its default, or who take the text as it was chosen.
   */
  storedText: (property: SettingProperty) => string | undefined;
  /**
   * Writes each changed setting in the order given, by the table's write rule, then applies
   * them all in one update. A failed write rejects; the keys written before it stay written and
   * are applied (the other windows were told of them), so this store agrees with the disk.
   */
  setSettings: (change: SettingsChange) => Promise<void>;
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
  /**
   * Applies texts stored elsewhere (by another window, as "settings:changed" tells, or by a
   * native command) without writing them.
   */
  applyStored: (changes: SettingsMap) => void;
  /** Applies values that a native command of this window has stored itself (in stored form). */
  applyWritten: (change: SettingsChange) => void;
  setApiKey: (key: string) => Promise<void>;
  clearApiKey: () => Promise<void>;
  setAccountBaseUrl: (url: string) => Promise<void>;
}

/** The account actions, put on the store by the account code (`installAccount`). */
export interface AccountActions {
  signIn: (provider?: string) => Promise<void>;
  submitAuthCode: (code: string) => boolean;
  connectAccount: (connectToken: string) => Promise<void>;
  refreshToken: () => Promise<string | null>;
  disconnectAccount: () => Promise<void>;
}

export type SettingsState = SettingsValues & SettingsActions & Partial<AccountActions>;

export const INITIAL_SETTINGS: SettingsValues = {
  ...fieldsFromSettings({}),
  loaded: false,
  hasApiKey: false,
  accountConnected: false,
  providerReady: false,
  accountEmail: null,
  sessionExpired: false,
  appVersion: "",
  platform: "",
  stored: {},
};

/** What "settings:changed" carries: the label of the writing window and the texts stored, by key. */
export interface SettingsChangedPayload {
  from: string;
  changes: Record<string, string>;
}

function isSettingsChanged(payload: unknown): payload is SettingsChangedPayload {
  if (typeof payload !== "object" || payload === null) return false;
  const { from, changes } = payload as { from?: unknown; changes?: unknown };
  return (
    typeof from === "string" &&
    typeof changes === "object" &&
    changes !== null &&
    Object.values(changes).every((v) => typeof v === "string")
  );
}

/**
 * The account start-up step run by `refresh` when an account is connected (reads the stored
 * token; sets the e-mail or marks the account disconnected). Installed by the account code.
 */
let accountStartupStep: (() => Promise<void>) | null = null;

export function setAccountStartupStep(step: (() => Promise<void>) | null): void {
  accountStartupStep = step;
}

/** A settings store of its own (each window has one: `useSettingsStore`). */
export function createSettingsStore() {
  // One record per refresh under way, of the texts applied since it read the table.
  const appliedDuringRefresh = new Set<Record<string, string | undefined>>();
  const noteApplied = (texts: SettingsMap) => {
    for (const since of appliedDuringRefresh) Object.assign(since, texts);
  };

  const readNative = async () => ({
    map: await api.settings.all(),
    hasApiKey: await api.secrets.has(K.apiKey),
    accountConnected: await api.secrets.has(K.accountToken),
    info: await api.app.info().catch(() => null),
  });

  const store = create<SettingsState>()((set, get) => {
    /** One setting through the generic setter. */
    const one = <P extends FieldProperty | FeatureProperty>(property: P, value: SettingsChange[P]) =>
      get().setSettings({ [property]: value });

    return {
      ...INITIAL_SETTINGS,

      async refresh() {
        if (!isDesktopShell()) {
          set({ loaded: true });
          return;
        }
        // One after another, in this order; a failure here rejects and leaves the store alone.
        // What is applied meanwhile (another window's change, a write of this one) is newer
        // than the table read first, and goes over it.
        const since: Record<string, string | undefined> = {};
        appliedDuringRefresh.add(since);
        const { map, hasApiKey, accountConnected, info } = await readNative().finally(() => {
          appliedDuringRefresh.delete(since);
        });
        const stored = { ...map, ...since };
        set({
          ...fieldsFromSettings(stored),
          stored,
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

      read: (property) => readSetting(get().stored, property),

      storedText: (property) => storedTextOf(get().stored, property),

      async setSettings(change) {
        // Values are checked by the types of `change`; inside the loop they are one of many.
        const fields: Record<string, unknown> = {};
        const features: Record<string, boolean> = {};
        // Every value is encoded before the first write, so a refused one stores nothing.
        const writes = (Object.entries(change) as [keyof SettingsChange, never][]).map(([property, value]) => {
          const def = SETTINGS[property];
          const stored: unknown = normalizeSetting(property, value);
          return { property, def, stored, text: (def.codec.encode as (v: unknown) => string)(stored) };
        });
        const texts: Record<string, string> = {};
        try {
          for (const { property, def, text } of writes) {
            await api.settings.set(def.key, text);
            texts[def.key] = text;
            // What a later `refresh` reads from the stored text.
            const value: unknown = (def.codec.read as (raw: string, fallback: unknown) => unknown)(text, def.default);
            if (def.store === "feature") features[def.flag] = value as boolean;
            else fields[property] = value;
          }
        } finally {
          if (Object.keys(texts).length > 0) {
            noteApplied(texts);
            const featureChanged = Object.keys(features).length > 0;
            set((state) => ({
              ...(fields as Partial<SettingsFields>),
              ...(featureChanged ? { features: { ...state.features, ...features } } : {}),
              stored: { ...state.stored, ...texts },
            }));
          }
        }
      },

      applyStored(changes) {
        noteApplied(changes);
        set((state) => {
          const stored = { ...state.stored, ...changes };
          return { ...fieldsFromSettings(stored), stored };
        });
      },

      applyWritten(change) {
        const texts = Object.fromEntries(
          (Object.entries(change) as [keyof SettingsChange, never][]).map(([property, value]) => {
            const def = SETTINGS[property];
            return [def.key, (def.codec.encode as (v: unknown) => string)(value)];
          }),
        );
        get().applyStored(texts);
      },

      setProvider: (provider) => one("provider", provider),

      setModel(kind, model) {
        if (kind === "chat") return one("modelChat", model);
        if (kind === "embed") return one("modelEmbed", model);
        return one("modelStt", model);
      },

      setReasoningEffort: (value) => one("reasoningEffort", value),
      setPushToAnswer: (flag) => one("pushToAnswer", flag),
      setWatchScreen: (flag) => one("watchScreen", flag),
      setSttRealtime: (flag) => one("sttRealtime", flag),
      setSmartTriage: (flag) => one("smartTriage", flag),
      setScanModelEnabled: (flag) => one("scanModelEnabled", flag),
      setDualModel: (flag) => one("dualModel", flag),
      setVadEagerness: (value) => one("vadEagerness", value),
      setModelRouter: (model) => one("modelRouter", model),
      setTriageThreshold: (value) => one("triageThreshold", value),
      setFeature: (flag, on) => one(FEATURE_PROPERTIES[flag], on),
      setBudgetCap: (amount) => one("budgetCapUsd", amount),
      setLocalStt: (baseUrl, model, command) =>
        get().setSettings({ localSttBaseUrl: baseUrl, localSttModel: model, localSttCommand: command }),
      setLocalSttEngineUrl: (url) => one("localSttEngineUrl", url),
      setLocalSttEngineInstalled: (value) => one("localSttEngineInstalled", value),
      setLiveSystemPrompt: (text) => one("liveSystemPrompt", text),
      setScanModel: (model) => one("scanModel", model),
      setDeepModel: (model) => one("deepModel", model),
      setDeepReasoningEffort: (value) => one("deepReasoningEffort", value),
      setLocalSttModelId: (id) => one("localSttModelId", id),
      setLocalSttBinaries: (enginePath, modelPath) =>
        get().setSettings({ localSttEnginePath: enginePath, localSttModelPath: modelPath }),

      async setApiKey(key) {
        // Refused before anything is stored: no request could carry it.
        assertSendableApiKey(key);
        await api.secrets.set(K.apiKey, key);
        set({ hasApiKey: true, providerReady: true });
      },

      async clearApiKey() {
        await api.secrets.delete(K.apiKey);
        set((state) => ({ hasApiKey: false, providerReady: state.accountConnected }));
        get()
          .refresh()
          .catch(() => undefined);
      },

      async setAccountBaseUrl(url) {
        // Refused before anything is stored: the address will receive the account's bearers.
        assertAccountBaseUrl(normalizeSetting("accountBaseUrl", url));
        await one("accountBaseUrl", url);
      },
    };
  });

  /**
   * Applies the other windows' writes to this store from now on. Resolves with the
   * unsubscribe function (a no-op outside the shell).
   */
  async function followOtherWindows(): Promise<UnlistenFn> {
    if (!isDesktopShell()) return () => undefined;
    // This window's own writes are in the store already, applied when each one succeeded.
    const own = getCurrentWindow().label;
    return listenEvent("settings:changed", (payload: { from?: unknown; changes?: unknown } | null) => {
      if (isSettingsChanged(payload) && payload.from !== own) store.getState().applyStored(payload.changes);
    });
  }

  return Object.assign(store, { followOtherWindows });
}

export const useSettingsStore = createSettingsStore();

/**
 * Keeps this window's store in step with the other windows' writes until the returned
 * function is called; for an effect, started before the first `refresh`.
 */
export function followSettingsOfOtherWindows(): () => void {
  const subscriptions = createSubscriptions();
  void subscriptions.add(useSettingsStore.followOtherWindows());
  return () => {
    subscriptions.close();
  };
}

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

/** The stored id of this installation for the account service; null when none or hidden. */
export async function storedDeviceId(): Promise<string | null> {
  const stored = await api.settings.get(K.accountDeviceId);
  return stored === null || stored === REDACTED ? null : stored;
}

/** This installation's id for the account service, made and stored on first use. */
export async function getDeviceId(): Promise<string> {
  const stored = await api.settings.get(K.accountDeviceId);
  if (stored !== null && stored !== "" && stored !== "__redacted__") return stored;
  const id = crypto.randomUUID();
  await api.settings.set(K.accountDeviceId, id);
  return id;
}
