// The one table of settings keys: each property's stored key, its default and how its text is
// read. Every value is stored as text; booleans as "true" or "false". A key is missing when it
// has no row; secret rows read through the plain commands give REDACTED.

import { DEFAULT_ACCOUNT_BASE_URL } from "@/lib/constants";

export const REDACTED = "__redacted__";

export const SETTING_KEYS = {
  provider: "ai.provider",
  modelChat: "ai.model.chat",
  modelEmbed: "ai.model.embed",
  modelStt: "ai.model.stt",
  modelRouter: "ai.model.router",
  apiKey: "ai.apiKey",
  reasoningEffort: "ai.reasoning.effort",
  smartTriage: "ai.triage.smart",
  triageThreshold: "ai.triage.threshold",
  sttRealtime: "ai.stt.realtime",
  vadEagerness: "ai.stt.vadEagerness",
  answerLength: "ai.answer.length",
  answerTone: "ai.answer.tone",
  codingLanguage: "ai.coding.language",
  language: "ai.language",
  sttPrompt: "ai.stt.prompt",
  sttEchoNames: "ai.stt.echoNames",
  liveSystemPrompt: "ai.live.systemPrompt",
  watchScreen: "ai.live.watchScreen",
  pushToAnswer: "ai.live.pushToAnswer",
  scanModel: "ai.scan.model",
  scanModelEnabled: "ai.scan.modelEnabled",
  dualModel: "ai.dual.enabled",
  deepModel: "ai.dual.deepModel",
  deepReasoningEffort: "ai.dual.deepEffort",
  theme: "ui.theme",
  telemetry: "privacy.telemetry",
  accountBaseUrl: "account.baseUrl",
  accountToken: "account.token",
  accountRefresh: "account.refresh",
  accountDeviceId: "account.deviceId",
  retrievalThreshold: "retrieval.threshold",
  onboardingDone: "onboarding.done",
  screenCaptureHidden: "ui.captureHidden",
  overlayOpacity: "ui.overlayOpacity",
  scanMonitor: "ui.scanMonitor",
  featureDiarization: "feature.diarization",
  featureLocalWhisper: "feature.localWhisper",
  featureDsp: "feature.dsp",
  featurePiiRedaction: "feature.piiRedaction",
  featureRecordReplay: "feature.recordReplay",
  featureEvalHarness: "feature.evalHarness",
  featureBudgetAlerts: "feature.budgetAlerts",
  budgetCapUsd: "feature.budgetCapUsd",
  localSttBaseUrl: "ai.stt.localBaseUrl",
  localSttModel: "ai.stt.localModel",
  localSttCommand: "ai.stt.localCommand",
  localSttEngineUrl: "ai.stt.engineUrl",
  localSttEngineInstalled: "ai.stt.engineInstalled",
  localSttModelId: "ai.stt.modelId",
  localSttEnginePath: "ai.stt.enginePath",
  localSttModelPath: "ai.stt.modelPath",
} as const;

export type SettingProperty = keyof typeof SETTING_KEYS;
export type SettingKey = (typeof SETTING_KEYS)[SettingProperty];

/** Keys stored only through the secret commands. */
export const SECRET_SETTING_KEYS: readonly SettingKey[] = [
  SETTING_KEYS.apiKey,
  SETTING_KEYS.accountToken,
  SETTING_KEYS.accountRefresh,
];

export const FEATURE_SETTING_KEYS = {
  diarization: SETTING_KEYS.featureDiarization,
  localWhisper: SETTING_KEYS.featureLocalWhisper,
  dsp: SETTING_KEYS.featureDsp,
  piiRedaction: SETTING_KEYS.featurePiiRedaction,
  recordReplay: SETTING_KEYS.featureRecordReplay,
  evalHarness: SETTING_KEYS.featureEvalHarness,
  budgetAlerts: SETTING_KEYS.featureBudgetAlerts,
} as const;

export type FeatureFlag = keyof typeof FEATURE_SETTING_KEYS;
export type FeatureFlags = Record<FeatureFlag, boolean>;

export const DEFAULT_LOCAL_STT_BASE_URL = "http://127.0.0.1:8080";
export const DEFAULT_LOCAL_STT_MODEL = "whisper-1";
export const DEFAULT_LOCAL_STT_MODEL_ID = "ggml-large-v3-turbo.bin";
export const DEFAULT_LOCAL_STT_ENGINE_URL = "auto";

/** The defaults of the text-valued keys (absent: the key has none, or its default is made). */
export const SETTING_DEFAULTS = {
  provider: "openai",
  modelChat: "gpt-4o",
  modelEmbed: "text-embedding-3-small",
  modelStt: "whisper-1",
  modelRouter: "gpt-4o-mini",
  reasoningEffort: "default",
  vadEagerness: "medium",
  answerLength: "paragraph",
  answerTone: "professional",
  codingLanguage: "any",
  liveSystemPrompt: "",
  scanModel: "",
  deepModel: "",
  deepReasoningEffort: "low",
  accountBaseUrl: DEFAULT_ACCOUNT_BASE_URL,
  scanMonitor: "",
  localSttBaseUrl: DEFAULT_LOCAL_STT_BASE_URL,
  localSttModel: DEFAULT_LOCAL_STT_MODEL,
  localSttCommand: "",
  localSttEngineUrl: DEFAULT_LOCAL_STT_ENGINE_URL,
  localSttEngineInstalled: "",
  localSttModelId: DEFAULT_LOCAL_STT_MODEL_ID,
  localSttEnginePath: "",
  localSttModelPath: "",
  triageThreshold: 0.45,
  retrievalThreshold: 0.62,
  budgetCapUsd: 0,
} as const satisfies Partial<Record<SettingProperty, string | number>>;

export type SettingsMap = Readonly<Record<string, string | undefined>>;

// Read rules. `raw` is the stored text, undefined when the key has no row.

/** As stored; a missing key gives the default (a stored empty text stays empty). */
export function readText(raw: string | undefined, fallback: string): string {
  return raw ?? fallback;
}

/** As stored, but a missing or empty text gives the default. */
export function readTextNonEmpty(raw: string | undefined, fallback: string): string {
  return raw === undefined || raw === "" ? fallback : raw;
}

/** On unless the text is exactly "false" (a missing key is on). */
export function readOnUnlessFalse(raw: string | undefined): boolean {
  return raw !== "false";
}

/** On only for exactly "true". */
export function readOnlyTrue(raw: string | undefined): boolean {
  return raw === "true";
}

/**
 * The number of the text (an empty text is 0); a missing key gives the default, and so does a
 * text that is no number, so that a threshold is never NaN.
 */
export function readNumber(raw: string | undefined, fallback: number): number {
  if (raw === undefined) return fallback;
  const n = Number(raw);
  return Number.isNaN(n) ? fallback : n;
}

/** The number of the text, or 0 when the text is no number. */
export function readNumberOrZero(raw: string | undefined): number {
  const n = raw === undefined ? 0 : Number(raw);
  return Number.isFinite(n) ? n : 0;
}

/** The stored text unless it is missing or the stand-in of a secret row. */
export function readUnlessRedacted(raw: string | undefined): string | undefined {
  return raw === REDACTED ? undefined : raw;
}

/** Main window hidden from capture unless the text is exactly "0". */
export function readCaptureHidden(raw: string | undefined): boolean {
  return raw !== "0";
}

/** undefined means automatic (missing, empty or "auto"). */
export function readLanguage(raw: string | undefined): string | undefined {
  return raw === undefined || raw === "" || raw === "auto" ? undefined : raw;
}

/** undefined means the main display; otherwise a whole number of at least 0. */
export function readScanMonitor(raw: string | undefined): number | undefined {
  if (raw === undefined || raw.trim() === "") return undefined;
  const n = Number(raw);
  return Number.isInteger(n) && n >= 0 ? n : undefined;
}
