// The one table of settings: each property's stored key, its default, its codec (read rule and
// stored form), the write rule of its setter and where the settings store keeps it. The keys
// map, the store's fields and initial values, the readers and the store's one generic setter
// are all derived from it; a new setting is one line here.

import { DEFAULT_ACCOUNT_BASE_URL } from "@/config/constants";
import { clamp } from "@/lib/utils";
import * as c from "./codecs";
import type { Codec } from "./codecs";

export { REDACTED } from "./codecs";

export const DEFAULT_LOCAL_STT_BASE_URL = "http://127.0.0.1:8080";
export const DEFAULT_LOCAL_STT_MODEL = "whisper-1";
export const DEFAULT_LOCAL_STT_MODEL_ID = "ggml-large-v3-turbo.bin";
export const DEFAULT_LOCAL_STT_ENGINE_URL = "auto";

/** One setting. `store` says where the settings store keeps it ("none": read where used). */
export interface SettingDef<K extends string = string, T = unknown> {
  readonly key: K;
  readonly codec: Codec<T>;
  readonly default: T;
  /** What a setter stores for a value (trimmed, clamped, ...); the value itself when absent. */
  normalize?(value: T): T;
  readonly store: "field" | "feature" | "none";
  readonly secret?: true;
}

/** Loaded into a field of the settings store under the property's name. */
function field<const K extends string, T>(key: K, codec: Codec<T>, fallback: NoInfer<T>, normalize?: (value: T) => T) {
  return { key, codec, default: fallback, normalize, store: "field" } as const;
}

/** A feature flag: the member `flag` of the store's `features`, on only for "true". */
function feature<const K extends string, const F extends string>(key: K, flag: F) {
  return { key, codec: c.onlyTrue, default: false, store: "feature", flag } as const;
}

/** Not in the store: read where it is used, with `readSetting`. */
function other<const K extends string, T>(key: K, codec: Codec<T>, fallback: NoInfer<T>) {
  return { key, codec, default: fallback, store: "none" } as const;
}

/** Stored only through the secret commands; `codec` reads the plain row (REDACTED). */
function secret<const K extends string>(key: K, codec: Codec<string | undefined> = c.raw) {
  return { key, codec, default: undefined, store: "none", secret: true } as const;
}

const trimmed = (value: string) => value.trim();

/** A text field whose setter trims and stores the default for an empty text. */
function trimmedText<const K extends string>(key: K, fallback: string) {
  return field(key, c.text, fallback, (value) => value.trim() || fallback);
}
const VAD_LEVELS: readonly string[] = ["low", "medium", "high"];

export const SETTINGS = {
  provider: field("ai.provider", c.text, "openai"),
  modelChat: field("ai.model.chat", c.text, "gpt-4o"),
  modelEmbed: field("ai.model.embed", c.text, "text-embedding-3-small"),
  modelStt: field("ai.model.stt", c.text, "whisper-1"),
  modelRouter: field("ai.model.router", c.text, "gpt-4o-mini"),
  apiKey: secret("ai.apiKey"),
  reasoningEffort: field("ai.reasoning.effort", c.text, "default"),
  smartTriage: field("ai.triage.smart", c.onUnlessFalse, true),
  // A non-finite value is left as it is, for the codec to refuse.
  triageThreshold: field("ai.triage.threshold", c.numberOr, 0.45, (v) => (Number.isFinite(v) ? clamp(v, 0, 1) : v)),
  sttRealtime: field("ai.stt.realtime", c.onUnlessFalse, true),
  vadEagerness: field("ai.stt.vadEagerness", c.textNonEmpty, "medium", (v) => (VAD_LEVELS.includes(v) ? v : "medium")),
  answerLength: field("ai.answer.length", c.text, "paragraph"),
  answerTone: field("ai.answer.tone", c.text, "professional"),
  codingLanguage: field("ai.coding.language", c.text, "any"),
  language: field("ai.language", c.language, undefined),
  sttPrompt: field("ai.stt.prompt", c.unlessRedacted, undefined),
  sttEchoNames: field("ai.stt.echoNames", c.unlessRedacted, undefined),
  liveSystemPrompt: field("ai.live.systemPrompt", c.text, "", trimmed),
  watchScreen: field("ai.live.watchScreen", c.onlyTrue, false),
  pushToAnswer: field("ai.live.pushToAnswer", c.onlyTrue, false),
  scanModel: field("ai.scan.model", c.text, "", trimmed),
  scanModelEnabled: field("ai.scan.modelEnabled", c.onlyTrue, false),
  dualModel: field("ai.dual.enabled", c.onlyTrue, false),
  deepModel: field("ai.dual.deepModel", c.text, "", trimmed),
  deepReasoningEffort: field("ai.dual.deepEffort", c.text, "low"),
  theme: other("ui.theme", c.raw, undefined),
  telemetry: field("privacy.telemetry", c.onlyTrue, false),
  accountBaseUrl: field(
    "account.baseUrl",
    c.text,
    DEFAULT_ACCOUNT_BASE_URL,
    (v) => v.trim().replace(/\/+$/, "") || DEFAULT_ACCOUNT_BASE_URL,
  ),
  accountToken: secret("account.token"),
  accountRefresh: secret("account.refresh", c.unlessRedacted),
  accountDeviceId: other("account.deviceId", c.nonEmptyUnlessRedacted, undefined),
  retrievalThreshold: field("retrieval.threshold", c.numberOr, 0.62),
  onboardingDone: other("onboarding.done", c.raw, undefined),
  screenCaptureHidden: field("ui.captureHidden", c.captureHidden, true),
  overlayOpacity: field("ui.overlayOpacity", c.raw, undefined),
  scanMonitor: field("ui.scanMonitor", c.monitorIndex, undefined),
  featureDiarization: feature("feature.diarization", "diarization"),
  featureLocalWhisper: feature("feature.localWhisper", "localWhisper"),
  featureDsp: feature("feature.dsp", "dsp"),
  featurePiiRedaction: feature("feature.piiRedaction", "piiRedaction"),
  featureRecordReplay: feature("feature.recordReplay", "recordReplay"),
  featureEvalHarness: feature("feature.evalHarness", "evalHarness"),
  featureBudgetAlerts: feature("feature.budgetAlerts", "budgetAlerts"),
  budgetCapUsd: field("feature.budgetCapUsd", c.numberOrZero, 0, (v) => (Number.isFinite(v) && v > 0 ? v : 0)),
  localSttBaseUrl: trimmedText("ai.stt.localBaseUrl", DEFAULT_LOCAL_STT_BASE_URL),
  localSttModel: trimmedText("ai.stt.localModel", DEFAULT_LOCAL_STT_MODEL),
  localSttCommand: field("ai.stt.localCommand", c.text, "", trimmed),
  localSttEngineUrl: trimmedText("ai.stt.engineUrl", DEFAULT_LOCAL_STT_ENGINE_URL),
  localSttEngineInstalled: field("ai.stt.engineInstalled", c.text, ""),
  localSttModelId: trimmedText("ai.stt.modelId", DEFAULT_LOCAL_STT_MODEL_ID),
  localSttEnginePath: field("ai.stt.enginePath", c.text, "", trimmed),
  localSttModelPath: field("ai.stt.modelPath", c.text, "", trimmed),
} as const satisfies Record<string, SettingDef>;

type Table = typeof SETTINGS;
export type SettingProperty = keyof Table;
export type SettingValue<P extends SettingProperty> = Table[P]["codec"] extends Codec<infer T> ? T : never;

type PropertiesWhere<S> = {
  [P in SettingProperty]: Table[P]["store"] extends S ? P : never;
}[SettingProperty];
/** Properties that are fields of the settings store, under the same name. */
export type FieldProperty = PropertiesWhere<"field">;
export type FeatureProperty = PropertiesWhere<"feature">;
export type FeatureFlag = Table[FeatureProperty]["flag"];
export type FeatureFlags = Record<FeatureFlag, boolean>;
type PropertyOfFlag = {
  [P in FeatureProperty]: { property: P; flag: Table[P]["flag"] };
}[FeatureProperty];

/** The settings store's fields that come from the settings table. */
export type SettingsFields = { [P in FieldProperty]: SettingValue<P> } & { features: FeatureFlags };
/** A change through the store's generic setter: fields and feature flags by property. */
export type SettingsChange = Partial<{ [P in FieldProperty | FeatureProperty]: SettingValue<P> }>;

export type SettingsMap = Readonly<Record<string, string | undefined>>;

const entries = Object.entries(SETTINGS) as [SettingProperty, Table[SettingProperty]][];

/** Property name to stored key, for every setting. */
export const SETTING_KEYS = Object.fromEntries(entries.map(([p, def]) => [p, def.key])) as {
  readonly [P in SettingProperty]: Table[P]["key"];
};

/** Feature flag to its property in the table. */
export const FEATURE_PROPERTIES = Object.fromEntries(
  entries.flatMap(([p, def]) => (def.store === "feature" ? [[def.flag, p]] : [])),
) as { readonly [F in FeatureFlag]: Extract<PropertyOfFlag, { flag: F }>["property"] };

/** The value of `property` in a map of stored texts (missing keys give the default). */
export function readSetting<P extends SettingProperty>(map: SettingsMap, property: P): SettingValue<P> {
  const def = SETTINGS[property] as SettingDef<string, SettingValue<P>>;
  return def.codec.read(map[def.key], def.default);
}

/** The text stored for `property` in a map of stored texts, undefined without a row. */
export function storedTextOf(map: SettingsMap, property: SettingProperty): string | undefined {
  return map[SETTINGS[property].key];
}

/** The store fields of a map of stored texts; with an empty map, the initial values. */
export function fieldsFromSettings(map: SettingsMap): SettingsFields {
  const out: Record<string, unknown> = {};
  const features: Record<string, boolean> = {};
  for (const [property, def] of entries) {
    if (def.store === "field") out[property] = readSetting(map, property);
    else if (def.store === "feature") features[def.flag] = def.codec.read(map[def.key], def.default);
  }
  return { ...out, features } as SettingsFields;
}

/** The value a setter stores for `value` of `property`, by the table's write rule. */
export function normalizeSetting<P extends SettingProperty>(property: P, value: SettingValue<P>): SettingValue<P> {
  const def = SETTINGS[property] as SettingDef<string, SettingValue<P>>;
  return def.normalize ? def.normalize(value) : value;
}
