import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { engineChoice } from "./local-transcription-panel";
import {
  CAPTURE_HINT_OFF,
  CAPTURE_HINT_ON,
  CAPTURE_HINT_UNAVAILABLE,
  budgetCapText,
  captureHint,
  isWipeConfirmed,
  modelPickerValues,
  noModelLabel,
  parseBudgetCap,
  parseThreshold,
  secretsLine,
} from "./settings-rules";

describe("parseThreshold", () => {
  it.each([
    ["1", 1],
    ["0", 0],
    ["0.62", 0.62],
    ["1.01", null],
    ["-0.1", null],
    ["abc", null],
    ["", null],
    ["Infinity", null],
  ])("%j -> %s", (text, value) => {
    expect(parseThreshold(text)).toBe(value);
  });
});

describe("budget cap", () => {
  let native: FakeNative;
  beforeEach(() => {
    useSettingsStore.setState({ ...INITIAL_SETTINGS, loaded: true });
    native = installFakeNative();
  });
  afterEach(removeBridge);

  it.each([
    ["2.5", "2.5", "2.5"],
    ["0", "0", ""],
    ["", "0", ""],
    ["-3", "0", ""],
    ["abc", "0", ""],
  ])("%j is stored as %j and shown as %j", async (text, stored, shown) => {
    await useSettingsStore.getState().setBudgetCap(parseBudgetCap(text));
    expect(native.settings.get("feature.budgetCapUsd")).toBe(stored);
    expect(budgetCapText(useSettingsStore.getState().budgetCapUsd)).toBe(shown);
  });
});

describe("modelPickerValues", () => {
  it.each<[string[], string, string[]]>([
    [[], "gpt-4o", []],
    [["gpt-4o", "o3"], "gpt-4o", ["gpt-4o", "o3", "__custom__"]],
    [["gpt-4o", "o3"], "my-model", ["my-model", "gpt-4o", "o3", "__custom__"]],
    [["gpt-4o"], "", ["", "gpt-4o", "__custom__"]],
  ])("%j with %j", (options, current, values) => {
    expect(modelPickerValues(options, current)).toEqual(values);
  });
});

describe("noModelLabel", () => {
  it.each([
    ["e.g. gpt-5.5-pro", "Choose a model — e.g. gpt-5.5-pro"],
    ["text-embedding-3-small", "Choose a model — e.g. text-embedding-3-small"],
  ])("%j", (placeholder, label) => {
    expect(noModelLabel(placeholder)).toBe(label);
  });
});

describe("isWipeConfirmed", () => {
  it.each([
    ["DELETE", true],
    ["delete", false],
    ["DELETE ", false],
    [" DELETE", false],
    ["", false],
  ])("%j -> %s", (text, ok) => {
    expect(isWipeConfirmed(text)).toBe(ok);
  });
});

describe("secretsLine", () => {
  it.each([
    [
      { secretsHardwareBacked: false, secretsBackend: "Secret Service (AES-256-GCM)", platform: "linux" },
      { ok: true, text: "Secrets encrypted with Secret Service (AES-256-GCM)" },
    ],
    [
      { secretsHardwareBacked: true, secretsBackend: "Keychain", platform: "macos" },
      { ok: true, text: "Secrets encrypted with Keychain" },
    ],
    [
      { secretsHardwareBacked: false, secretsBackend: "base64", platform: "macos" },
      { ok: false, text: "Dev fallback (base64) — build with the", feature: "keychain" },
    ],
    [
      { secretsHardwareBacked: false, secretsBackend: "base64", platform: "windows" },
      { ok: false, text: "Dev fallback (base64) — build with the", feature: "dpapi" },
    ],
  ])("%j", (info, line) => {
    expect(secretsLine(info)).toEqual(line);
  });
});

describe("captureHint", () => {
  it.each([
    [true, true, CAPTURE_HINT_ON],
    [false, true, CAPTURE_HINT_OFF],
    [false, false, CAPTURE_HINT_UNAVAILABLE],
    [true, false, CAPTURE_HINT_UNAVAILABLE],
  ])("shown %s, available %s", (shown, available, hint) => {
    expect(captureHint(shown, available)).toBe(hint);
  });
});

describe("engineChoice", () => {
  it.each([
    ["auto", "auto"],
    ["cuda12", "cuda12"],
    ["cuda11", "cuda11"],
    ["https://example.invalid/whisper.zip", "custom"],
    ["cuda13", "auto"],
    ["", "auto"],
  ])("%j -> %s", (url, choice) => {
    expect(engineChoice(url)).toBe(choice);
  });
});
