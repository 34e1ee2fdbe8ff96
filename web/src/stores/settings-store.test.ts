import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_ACCOUNT_BASE_URL } from "@/config/constants";
import { API_KEY_UNSENDABLE } from "@/settings/api-key";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { INITIAL_SETTINGS, applyAccountState, createSettingsStore, useSettingsStore } from "./settings-store";

const store = () => useSettingsStore.getState();

beforeEach(() => {
  useSettingsStore.setState(INITIAL_SETTINGS);
});
afterEach(removeBridge);

async function refreshWith(rows: Record<string, string>, secrets: Record<string, string> = {}) {
  const native = installFakeNative();
  for (const [k, v] of Object.entries(rows)) native.settings.set(k, v);
  for (const [k, v] of Object.entries(secrets)) native.secrets.set(k, v);
  await store().refresh();
  return native;
}

describe("refresh read rules", () => {
  it.each<[string, Record<string, string>, Partial<ReturnType<typeof store>>]>([
    [
      "no rows give the defaults",
      {},
      { modelChat: "gpt-4o", vadEagerness: "medium", smartTriage: true, retrievalThreshold: 0.62 },
    ],
    ["a stored empty chat model stays empty", { "ai.model.chat": "" }, { modelChat: "" }],
    ["an empty VAD eagerness gives medium", { "ai.stt.vadEagerness": "" }, { vadEagerness: "medium" }],
    ["smart triage stored as no is still on", { "ai.triage.smart": "no" }, { smartTriage: true }],
    ["smart triage off only for false", { "ai.triage.smart": "false" }, { smartTriage: false }],
    ["watch screen as TRUE is off", { "ai.live.watchScreen": "TRUE" }, { watchScreen: false }],
    ["real-time on unless false", { "ai.stt.realtime": "0" }, { sttRealtime: true }],
    ["a budget cap that is no number is 0", { "feature.budgetCapUsd": "abc" }, { budgetCapUsd: 0 }],
    ["an empty retrieval threshold is 0", { "retrieval.threshold": "" }, { retrievalThreshold: 0 }],
    ["a numeric triage threshold", { "ai.triage.threshold": "0.7" }, { triageThreshold: 0.7 }],
    ["a threshold that is no number keeps the default", { "ai.triage.threshold": "high" }, { triageThreshold: 0.45 }],
    [
      "an infinite triage threshold keeps the default",
      { "ai.triage.threshold": "Infinity" },
      { triageThreshold: 0.45 },
    ],
    [
      "an infinite retrieval threshold keeps the default",
      { "retrieval.threshold": "-Infinity" },
      { retrievalThreshold: 0.62 },
    ],
    ["an infinite budget cap is 0", { "feature.budgetCapUsd": "Infinity" }, { budgetCapUsd: 0 }],
  ])("%s", async (_name, rows, expected) => {
    await refreshWith(rows);
    expect(store()).toMatchObject({ ...expected, loaded: true });
  });

  it("reads feature flags, version and platform, and the secret flags in order", async () => {
    const native = await refreshWith(
      { "feature.evalHarness": "true", "feature.dsp": "yes" },
      { "ai.apiKey": "sk-test" },
    );
    expect(store().features).toMatchObject({ evalHarness: true, dsp: false, piiRedaction: false });
    expect(store()).toMatchObject({ hasApiKey: true, accountConnected: false, providerReady: true });
    expect(store()).toMatchObject({ appVersion: "0.1.35", platform: "linux" });
    expect(native.bridge.calls.map((c) => c.command)).toEqual(["settings_all", "secret_has", "secret_has", "app_info"]);
    expect(native.calls("secret_has")).toEqual([{ key: "ai.apiKey" }, { key: "account.token" }]);
  });

  it("a failed app_info only blanks version and platform", async () => {
    const native = installFakeNative();
    native.fail("app_info", { code: "UNSUPPORTED", message: "unsupported: not available yet" });
    await store().refresh();
    expect(store()).toMatchObject({ loaded: true, appVersion: "", platform: "" });
  });

  it("a failed settings read rejects and leaves the store untouched", async () => {
    const native = installFakeNative();
    native.settings.set("ai.model.chat", "gpt-5");
    native.fail("secret_has", { code: "CRYPTO", message: "crypto error: locked" });
    await expect(store().refresh()).rejects.toMatchObject({ code: "CRYPTO" });
    expect(store()).toMatchObject({ loaded: false, modelChat: "gpt-4o" });
  });

  it("reads each setting by property: its value, or the text as stored and nothing without a row", async () => {
    await refreshWith({ "ai.language": "auto", "ai.model.router": "", "ui.scanMonitor": "2", "ai.stt.prompt": "T" });
    const s = store();
    expect([s.read("language"), s.storedText("language")]).toEqual([undefined, "auto"]);
    expect([s.read("modelRouter"), s.storedText("modelRouter")]).toEqual(["", ""]);
    expect([s.read("modelStt"), s.storedText("modelStt")]).toEqual(["whisper-1", undefined]);
    expect([s.read("scanMonitor"), s.read("sttPrompt"), s.read("sttEchoNames")]).toEqual([2, "T", undefined]);
    // A value a native command stored is applied in its stored form.
    s.applyWritten({ screenCaptureHidden: false, scanMonitor: undefined });
    expect([store().screenCaptureHidden, store().storedText("screenCaptureHidden")]).toEqual([false, "0"]);
    expect([store().scanMonitor, store().storedText("scanMonitor")]).toEqual([undefined, ""]);
  });

  it("in a plain browser only marks the store loaded", async () => {
    await store().refresh();
    expect(store()).toMatchObject({ ...INITIAL_SETTINGS, loaded: true });
  });
});

describe("setters", () => {
  let native: FakeNative;
  beforeEach(() => {
    native = installFakeNative();
  });

  it.each<[string, () => Promise<void>, Record<string, string>, Partial<ReturnType<typeof store>>]>([
    ["setModel chat", () => store().setModel("chat", "gpt-5"), { "ai.model.chat": "gpt-5" }, { modelChat: "gpt-5" }],
    [
      "setModel other kind",
      () => store().setModel("transcribe", "gpt-4o-transcribe"),
      { "ai.model.stt": "gpt-4o-transcribe" },
      { modelStt: "gpt-4o-transcribe" },
    ],
    [
      "setVadEagerness auto",
      () => store().setVadEagerness("auto"),
      { "ai.stt.vadEagerness": "medium" },
      { vadEagerness: "medium" },
    ],
    [
      "setTriageThreshold clamps",
      () => store().setTriageThreshold(1.7),
      { "ai.triage.threshold": "1" },
      { triageThreshold: 1 },
    ],
    ["setBudgetCap negative", () => store().setBudgetCap(-5), { "feature.budgetCapUsd": "0" }, { budgetCapUsd: 0 }],
    [
      "setAccountBaseUrl blank",
      () => store().setAccountBaseUrl("  "),
      { "account.baseUrl": DEFAULT_ACCOUNT_BASE_URL },
      { accountBaseUrl: DEFAULT_ACCOUNT_BASE_URL },
    ],
    [
      "setAccountBaseUrl slashes",
      () => store().setAccountBaseUrl(" https://a.example// "),
      { "account.baseUrl": "https://a.example" },
      { accountBaseUrl: "https://a.example" },
    ],
    ["setFeature", () => store().setFeature("piiRedaction", true), { "feature.piiRedaction": "true" }, {}],
    ["setDualModel", () => store().setDualModel(false), { "ai.dual.enabled": "false" }, { dualModel: false }],
    [
      "setLiveSystemPrompt trims",
      () => store().setLiveSystemPrompt("  Be brief. "),
      { "ai.live.systemPrompt": "Be brief." },
      { liveSystemPrompt: "Be brief." },
    ],
    [
      "setLocalSttEngineUrl empty",
      () => store().setLocalSttEngineUrl(" "),
      { "ai.stt.engineUrl": "auto" },
      { localSttEngineUrl: "auto" },
    ],
    [
      "setLocalSttModelId empty",
      () => store().setLocalSttModelId(""),
      { "ai.stt.modelId": "ggml-large-v3-turbo.bin" },
      { localSttModelId: "ggml-large-v3-turbo.bin" },
    ],
    [
      "setLocalStt defaults",
      () => store().setLocalStt(" ", "", " whisper-server -m x "),
      {
        "ai.stt.localBaseUrl": "http://127.0.0.1:8080",
        "ai.stt.localModel": "whisper-1",
        "ai.stt.localCommand": "whisper-server -m x",
      },
      { localSttBaseUrl: "http://127.0.0.1:8080", localSttModel: "whisper-1", localSttCommand: "whisper-server -m x" },
    ],
  ])("%s persists, then updates the store", async (_name, act, rows, change) => {
    await act();
    expect(Object.fromEntries(native.settings)).toEqual(rows);
    expect(store()).toMatchObject(change);
  });

  it("setSettings writes every change in order by the table's rules, then updates once", async () => {
    const updates: unknown[] = [];
    const unsubscribe = useSettingsStore.subscribe((next) => updates.push(next));
    await store().setSettings({ deepModel: " o3 ", featureDsp: true, triageThreshold: -2, sttRealtime: false });
    unsubscribe();
    expect(native.calls("settings_set")).toEqual([
      { key: "ai.dual.deepModel", value: "o3" },
      { key: "feature.dsp", value: "true" },
      { key: "ai.triage.threshold", value: "0" },
      { key: "ai.stt.realtime", value: "false" },
    ]);
    expect(updates).toHaveLength(1);
    expect(store()).toMatchObject({ deepModel: "o3", triageThreshold: 0, sttRealtime: false });
    expect(store().features).toEqual({ ...INITIAL_SETTINGS.features, dsp: true });
  });

  it.each([Number.NaN, Number.POSITIVE_INFINITY, Number.NEGATIVE_INFINITY])(
    "a triage threshold of %s is refused with a clear error and nothing is stored",
    async (value) => {
      useSettingsStore.setState({ triageThreshold: 0.6 });
      await expect(store().setTriageThreshold(value)).rejects.toThrow(`Not a finite number: ${String(value)}`);
      await expect(store().setSettings({ deepModel: "o3", triageThreshold: value })).rejects.toThrow(RangeError);
      expect(native.calls("settings_set")).toEqual([]);
      expect(store()).toMatchObject({ triageThreshold: 0.6, deepModel: "" });
    },
  );

  it("setFeature changes only its flag", async () => {
    await store().setFeature("piiRedaction", true);
    expect(store().features).toEqual({ ...INITIAL_SETTINGS.features, piiRedaction: true });
  });

  it("a failed write rejects with the AppError and leaves the store as it was", async () => {
    native.fail("settings_set", { code: "DB", message: "database error: disk full" });
    const before = store();
    await expect(store().setProvider("anthropic")).rejects.toMatchObject({
      code: "DB",
      message: "database error: disk full",
    });
    await expect(store().setFeature("dsp", true)).rejects.toMatchObject({ code: "DB" });
    expect(store()).toBe(before);
  });

  it("setLocalSttBinaries keeps and applies the keys written before a failure", async () => {
    native.on("settings_set", (a) => {
      // eslint-disable-next-line @typescript-eslint/only-throw-error -- a native error record
      if (a.key === "ai.stt.modelPath") throw { code: "DB", message: "database error: locked" };
      native.settings.set(String(a.key), String(a.value));
      return null;
    });
    await expect(store().setLocalSttBinaries(" /e/server ", "/m.bin")).rejects.toMatchObject({ code: "DB" });
    expect(native.settings.get("ai.stt.enginePath")).toBe("/e/server");
    expect([store().localSttEnginePath, store().localSttModelPath]).toEqual(["/e/server", ""]);
  });

  it("keeps providerReady equal to hasApiKey || accountConnected at every change", async () => {
    const seen: boolean[] = [];
    const unsubscribe = useSettingsStore.subscribe((s) => {
      seen.push(s.providerReady === (s.hasApiKey || s.accountConnected));
    });
    await store().setApiKey("sk-live");
    expect(native.secrets.get("ai.apiKey")).toBe("sk-live");
    expect(store()).toMatchObject({ hasApiKey: true, providerReady: true });

    applyAccountState({ accountConnected: true, accountEmail: "a@b.c" });
    await store().clearApiKey();
    expect(store()).toMatchObject({ hasApiKey: false, providerReady: true });

    applyAccountState({ accountConnected: false });
    expect(store().providerReady).toBe(false);
    // clearApiKey started a refresh; let it land too.
    await new Promise((r) => setTimeout(r, 0));
    unsubscribe();
    expect(seen.length).toBeGreaterThan(3);
    expect(seen.every(Boolean)).toBe(true);
  });

  it.each(["sk-\u200blive", "sk-live\n", "sk-\u0000live"])(
    "refuses to store a key no request header could carry: %j",
    async (key) => {
      await expect(store().setApiKey(key)).rejects.toMatchObject({ code: "INVALID", message: API_KEY_UNSENDABLE });
      expect([native.secrets.has("ai.apiKey"), store().hasApiKey]).toEqual([false, false]);
    },
  );

  it("with a key stored and no account, refresh is ready and clearApiKey makes it unready", async () => {
    native.secrets.set("ai.apiKey", "sk-abc");
    await store().refresh();
    expect(store().providerReady).toBe(true);
    await store().clearApiKey();
    expect(store().providerReady).toBe(false);
    expect(native.secrets.has("ai.apiKey")).toBe(false);
  });

  it("gives subscribers the new and the previous state", async () => {
    const changes: [string, string][] = [];
    const unsubscribe = useSettingsStore.subscribe((next, prev) => changes.push([prev.provider, next.provider]));
    await store().setProvider("anthropic");
    unsubscribe();
    expect(changes).toEqual([["openai", "anthropic"]]);
  });
});

describe("two windows", () => {
  // The two windows' stores share one fake bridge here; `inWindow` makes the calls in between
  // come from the window labelled `label`, as the native side sees them.
  let native: FakeNative;
  const inWindow = async <T>(label: string, act: () => Promise<T>): Promise<T> => {
    native.bridge.label = label;
    try {
      return await act();
    } finally {
      native.bridge.label = "main";
    }
  };

  it("a value written in one window's store is what the other's reads next, until it stops following", async () => {
    native = installFakeNative();
    const main = createSettingsStore();
    const overlay = createSettingsStore();
    const stops = await Promise.all([main.followOtherWindows(), inWindow("assistant", overlay.followOtherWindows)]);
    await Promise.all([main.getState().refresh(), overlay.getState().refresh()]);
    await main.getState().setSettings({ answerLength: "bullet", modelChat: "gpt-4.1", language: "de-DE" });
    await expect.poll(() => overlay.getState().answerLength).toBe("bullet");
    expect([
      overlay.getState().modelChat,
      overlay.getState().language,
      overlay.getState().stored["ai.language"],
    ]).toEqual(["gpt-4.1", "de-DE", "de-DE"]);
    await inWindow("assistant", () =>
      overlay.getState().setSettings({ overlayOpacity: "0.6", scanModelEnabled: true }),
    );
    await expect.poll(() => main.getState().overlayOpacity).toBe("0.6");
    expect(main.getState().scanModelEnabled).toBe(true);
    // A change event that is no store's is ignored.
    native.bridge.deliver("settings:changed", { from: "x", changes: { "ai.answer.length": 5 } });
    expect(main.getState().answerLength).toBe("bullet");
    for (const stop of stops) stop();
    await main.getState().setSettings({ answerLength: "short" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(overlay.getState().answerLength).toBe("bullet");
    expect(native.settings.get("ai.answer.length")).toBe("short");
  });

  it.each<[string, (main: ReturnType<typeof createSettingsStore>) => Promise<void>]>([
    [
      "another window's change",
      () => {
        native.settings.set("ai.answer.length", "bullet");
        native.bridge.deliver("settings:changed", { from: "assistant", changes: { "ai.answer.length": "bullet" } });
        return Promise.resolve();
      },
    ],
    ["this window's own write", (main) => main.getState().setSettings({ answerLength: "bullet" })],
  ])("%s during a refresh is applied over what the refresh read", async (_name, change) => {
    native = installFakeNative();
    native.settings.set("ai.answer.length", "short");
    const main = createSettingsStore();
    const stop = await main.followOtherWindows();
    // Held past its read of the table, as the refresh's later round trips may be.
    const release = native.hold("secret_has");
    const refreshing = main.getState().refresh();
    await expect.poll(() => native.calls("secret_has").length).toBe(1);
    await change(main);
    release();
    await refreshing;
    expect([main.getState().answerLength, main.getState().stored["ai.answer.length"]]).toEqual(["bullet", "bullet"]);
    stop();
  });

  it("a save refused part-way leaves the writing window, the others and the disk in agreement", async () => {
    native = installFakeNative();
    const main = createSettingsStore();
    const overlay = createSettingsStore();
    const stops = await Promise.all([main.followOtherWindows(), inWindow("assistant", overlay.followOtherWindows)]);
    // The native side refuses a plain write to a row it keeps as a secret.
    native.secrets.set("ai.stt.modelPath", "kept");
    await expect(main.getState().setLocalSttBinaries("/e/server", "/m.bin")).rejects.toMatchObject({
      code: "INVALID",
    });
    await expect.poll(() => overlay.getState().localSttEnginePath).toBe("/e/server");
    expect([main.getState().localSttEnginePath, native.settings.get("ai.stt.enginePath")]).toEqual([
      "/e/server",
      "/e/server",
    ]);
    for (const stop of stops) stop();
  });

  it("takes the other windows' writes as the native side tells them, and skips its own window's echo", async () => {
    native = installFakeNative("assistant");
    const overlay = createSettingsStore();
    const stop = await overlay.followOtherWindows();
    native.bridge.deliver("settings:changed", { from: "main", changes: { "ui.captureHidden": "0" } });
    native.bridge.deliver("settings:changed", { from: "main", changes: { "ai.triage.threshold": "0.7" } });
    expect(overlay.getState()).toMatchObject({ screenCaptureHidden: false, triageThreshold: 0.7 });
    expect(overlay.getState().stored).toEqual({ "ui.captureHidden": "0", "ai.triage.threshold": "0.7" });
    // What this window wrote is in its store already; an echo of its own, applied late, could
    // undo a newer value.
    await overlay.getState().setSettings({ answerTone: "friendly" });
    native.bridge.deliver("settings:changed", { from: "assistant", changes: { "ai.answer.tone": "warm" } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(overlay.getState().answerTone).toBe("friendly");
    // The page itself sends no event of its own for a write: the native side tells the others.
    expect(native.emitted).toEqual([]);
    stop();
  });
});
