import { describe, expect, it } from "vitest";
import { DEFAULT_ACCOUNT_BASE_URL } from "@/config/constants";
import { INITIAL_SETTINGS } from "@/stores/settings-store";
import {
  FEATURE_SETTING_KEYS,
  SECRET_SETTING_KEYS,
  SETTING_KEYS,
  SETTINGS,
  readSetting,
  type SettingProperty,
} from "./settings-keys";

describe("the settings table", () => {
  it("has 52 distinct keys, three of them secret, seven feature flags", () => {
    const keys = Object.values(SETTING_KEYS);
    expect(keys).toHaveLength(52);
    expect(new Set(keys).size).toBe(52);
    expect(SECRET_SETTING_KEYS).toEqual(["ai.apiKey", "account.token", "account.refresh"]);
    expect(FEATURE_SETTING_KEYS).toEqual({
      diarization: "feature.diarization",
      localWhisper: "feature.localWhisper",
      dsp: "feature.dsp",
      piiRedaction: "feature.piiRedaction",
      recordReplay: "feature.recordReplay",
      evalHarness: "feature.evalHarness",
      budgetAlerts: "feature.budgetAlerts",
    });
  });

  it("names the keys the live copilot reads", () => {
    expect(SETTING_KEYS).toMatchObject({
      sttPrompt: "ai.stt.prompt",
      sttEchoNames: "ai.stt.echoNames",
      accountToken: "account.token",
      scanMonitor: "ui.scanMonitor",
      overlayOpacity: "ui.overlayOpacity",
      scanModelEnabled: "ai.scan.modelEnabled",
      scanModel: "ai.scan.model",
      modelChat: "ai.model.chat",
      reasoningEffort: "ai.reasoning.effort",
    });
  });

  it("gives the store the initial values of its state table", () => {
    expect(INITIAL_SETTINGS).toEqual({
      loaded: false,
      provider: "openai",
      modelChat: "gpt-4o",
      modelEmbed: "text-embedding-3-small",
      modelStt: "whisper-1",
      modelRouter: "gpt-4o-mini",
      reasoningEffort: "default",
      sttRealtime: true,
      pushToAnswer: false,
      watchScreen: false,
      telemetry: false,
      scanModelEnabled: false,
      dualModel: false,
      vadEagerness: "medium",
      smartTriage: true,
      triageThreshold: 0.45,
      retrievalThreshold: 0.62,
      features: {
        diarization: false,
        localWhisper: false,
        dsp: false,
        piiRedaction: false,
        recordReplay: false,
        evalHarness: false,
        budgetAlerts: false,
      },
      budgetCapUsd: 0,
      localSttBaseUrl: "http://127.0.0.1:8080",
      localSttModel: "whisper-1",
      localSttCommand: "",
      localSttEngineUrl: "auto",
      localSttEngineInstalled: "",
      localSttModelId: "ggml-large-v3-turbo.bin",
      localSttEnginePath: "",
      localSttModelPath: "",
      liveSystemPrompt: "",
      scanModel: "",
      deepModel: "",
      deepReasoningEffort: "low",
      answerLength: "paragraph",
      answerTone: "professional",
      codingLanguage: "any",
      language: undefined,
      sttPrompt: undefined,
      sttEchoNames: undefined,
      overlayOpacity: undefined,
      scanMonitor: undefined,
      screenCaptureHidden: true,
      stored: {},
      accountBaseUrl: DEFAULT_ACCOUNT_BASE_URL,
      hasApiKey: false,
      accountConnected: false,
      providerReady: false,
      accountEmail: null,
      sessionExpired: false,
      appVersion: "",
      platform: "",
    });
  });

  it.each<[SettingProperty, string | undefined, unknown]>([
    ["language", undefined, undefined],
    ["language", "", undefined],
    ["language", "auto", undefined],
    ["language", "en-US", "en-US"],
    ["sttPrompt", "__redacted__", undefined],
    ["sttPrompt", "", ""],
    ["sttEchoNames", "Ada, Linus", "Ada, Linus"],
    ["accountRefresh", "__redacted__", undefined],
    ["accountDeviceId", "", undefined],
    ["accountDeviceId", "__redacted__", undefined],
    ["accountDeviceId", "d-1", "d-1"],
    ["screenCaptureHidden", undefined, true],
    ["screenCaptureHidden", "false", true],
    ["screenCaptureHidden", "0", false],
    ["scanMonitor", " ", undefined],
    ["scanMonitor", "2", 2],
    ["scanMonitor", "-1", undefined],
    ["scanMonitor", "1.5", undefined],
    ["answerLength", undefined, "paragraph"],
    ["answerTone", "friendly", "friendly"],
    ["codingLanguage", undefined, "any"],
    ["retrievalThreshold", "abc", 0.62],
    ["budgetCapUsd", "Infinity", 0],
  ])("readSetting %s of %j", (property, raw, expected) => {
    const map = raw === undefined ? {} : { [SETTINGS[property].key]: raw };
    expect(readSetting(map, property)).toBe(expected);
  });
});
