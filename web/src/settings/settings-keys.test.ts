import { describe, expect, it } from "vitest";
import { INITIAL_SETTINGS } from "@/stores/settings-store";
import {
  FEATURE_PROPERTIES,
  SETTING_KEYS,
  SETTINGS,
  readSetting,
  type SettingDef,
  type SettingProperty,
} from "./settings-keys";

describe("the settings table", () => {
  const entries = Object.entries(SETTINGS) as [SettingProperty, SettingDef][];

  it("gives every setting its own key, and every feature flag its own key and name", () => {
    const keys = entries.map(([, def]) => def.key);
    expect(new Set(keys).size).toBe(keys.length);
    for (const key of keys) expect(key).toMatch(/^\S+$/);
    expect(Object.values(SETTING_KEYS)).toEqual(keys);
    // Each flag names a feature setting of its own, which names the flag back.
    const flags = Object.entries(FEATURE_PROPERTIES);
    expect(flags.length).toBeGreaterThan(0);
    expect(new Set(flags.map(([, property]) => property)).size).toBe(flags.length);
    for (const [flag, property] of flags) expect(SETTINGS[property]).toMatchObject({ store: "feature", flag });
    expect(entries.filter(([, def]) => def.store === "feature")).toHaveLength(flags.length);
  });

  it.each(entries)("%s has a codec that gives back its default", (_property, def) => {
    expect(typeof def.codec.read).toBe("function");
    expect(typeof def.codec.encode).toBe("function");
    // A missing row reads as the default; a stored default reads back as itself.
    expect(def.codec.read(undefined, def.default)).toEqual(def.default);
    if (def.default !== undefined)
      expect(def.codec.read(def.codec.encode(def.default), def.default)).toEqual(def.default);
    // The setter's write rule leaves the default alone.
    if (def.normalize) expect(def.normalize(def.default)).toEqual(def.default);
  });

  it("keeps secrets out of the store, which starts from every other setting's default", () => {
    const secrets = entries.filter(([, def]) => def.secret === true);
    expect(secrets.length).toBeGreaterThan(0);
    for (const [, def] of secrets) expect(def.store).toBe("none");
    for (const [property, def] of entries) {
      if (def.store === "field")
        expect(INITIAL_SETTINGS[property as keyof typeof INITIAL_SETTINGS]).toEqual(def.default);
    }
    expect(Object.keys(INITIAL_SETTINGS.features).sort()).toEqual(Object.keys(FEATURE_PROPERTIES).sort());
    for (const on of Object.values(INITIAL_SETTINGS.features)) expect(on).toBe(false);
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
