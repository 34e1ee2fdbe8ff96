import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeLocalStt, type FakeLocalStt } from "@/test/fake-local-stt";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { advance } from "@/test/timers";
import { whisperModelUrl, type WhisperModel } from "./models";
import { CRASHED_TEXT, downloadPercent, resetLocalSttSetup, useLocalSttSetupStore } from "./setup-store";

let native: FakeNative;
let stt: FakeLocalStt;
const store = () => useLocalSttSetupStore.getState();

beforeEach(() => {
  vi.useFakeTimers();
  resetLocalSttSetup();
  useSettingsStore.setState({ ...INITIAL_SETTINGS, loaded: true });
  native = installFakeNative();
  stt = installFakeLocalStt(native);
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

/** Runs a whole setup, advancing the clock until it ends. */
async function runSetup(ms = 1_000, models?: readonly WhisperModel[]) {
  await store().ensure();
  const done = store().setup(models);
  await advance(ms);
  await done;
}

const downloads = () => [
  ...native.calls("local_stt_download_engine").map((a) => `engine ${String(a.url)}`),
  ...native.calls("local_stt_download_model").map((a) => `model ${String(a.filename)} ${String(a.url)}`),
];

describe("local transcription setup", () => {
  it("downloads both on the first setup, then only a changed model", async () => {
    await runSetup();
    expect(downloads()).toEqual([
      "engine auto",
      `model ggml-large-v3-turbo.bin ${whisperModelUrl("ggml-large-v3-turbo.bin")}`,
    ]);
    expect(native.calls("local_stt_autostart")).toEqual([
      { enginePath: "/data/stt/engine/whisper-server", modelPath: "/data/stt/ggml-large-v3-turbo.bin" },
    ]);
    expect(store()).toMatchObject({
      busy: false,
      running: true,
      port: 41234,
      phase: "Running on port 41234 ✓",
      engineSha256: "ab".repeat(32),
    });
    expect(Object.fromEntries([...native.settings].filter(([k]) => k.startsWith("ai.stt.")))).toEqual({
      "ai.stt.modelId": "ggml-large-v3-turbo.bin",
      "ai.stt.engineInstalled": "auto",
      "ai.stt.enginePath": "/data/stt/engine/whisper-server",
      "ai.stt.modelPath": "/data/stt/ggml-large-v3-turbo.bin",
      "ai.stt.localBaseUrl": "http://127.0.0.1:41234",
      "ai.stt.localModel": "whisper-1",
      "ai.stt.localCommand": "",
    });

    await useSettingsStore.getState().setLocalSttModelId("ggml-small.bin");
    native.bridge.calls.length = 0;
    await runSetup();
    expect(downloads()).toEqual([`model ggml-small.bin ${whisperModelUrl("ggml-small.bin")}`]);

    // A changed engine value downloads the engine again although a path is stored.
    await useSettingsStore.getState().setLocalSttEngineUrl("cuda12");
    native.bridge.calls.length = 0;
    const phases: string[] = [];
    const unsubscribe = useLocalSttSetupStore.subscribe((s) => phases.push(s.phase));
    await runSetup();
    unsubscribe();
    expect(downloads()).toEqual(["engine cuda12"]);
    expect([...new Set(phases)]).toEqual([
      "Preparing…",
      "Downloading GPU engine…",
      "Starting server…",
      "Loading model…",
      "Running on port 41234 ✓",
    ]);
  });

  it.each<[string, (boolean | "fail")[], boolean[], number, object]>([
    ["crashed", [false], [false], 1_000, { running: false, phase: CRASHED_TEXT }],
    // A failed status call counts as running; the ping then answers.
    [
      "ready after a failed status",
      ["fail", true],
      [false, true],
      3_000,
      { running: true, phase: "Running on port 41234 ✓" },
    ],
    [
      "silent for 180 s",
      [true],
      [false],
      181_000,
      { running: true, port: 41234, phase: "Started (port 41234) — model still loading, give it a moment." },
    ],
  ])("ends %s", async (_title, status, ping, ms, expected) => {
    stt.status = status;
    stt.ping = ping;
    stt.status.unshift(false); // the status read of `ensure`
    await runSetup(ms);
    expect(store()).toMatchObject({ busy: false, ...expected });
    const stored = native.settings.get("ai.stt.localBaseUrl");
    expect(stored).toBe("running" in expected && expected.running ? "http://127.0.0.1:41234" : undefined);
  });

  // The wall clock steps once the wait for the server has begun (a laptop waking, an NTP step).
  it.each<[string, number, boolean[], number, object]>([
    [
      "forward does not cut",
      3_600_000,
      [false, false, true],
      3_000,
      { running: true, phase: "Running on port 41234 ✓" },
    ],
    [
      "backward does not stretch",
      -3_600_000,
      [false],
      181_000,
      { running: true, phase: "Started (port 41234) — model still loading, give it a moment." },
    ],
  ])("a wall-clock step %s the 180 s ready wait", async (_title, step, ping, ms, expected) => {
    stt.status = [false, true];
    let stepped = false;
    native.on("local_stt_ping", () => {
      if (!stepped) {
        stepped = true;
        const wall = Date.now();
        vi.spyOn(Date, "now").mockImplementation(() => wall + step);
      }
      return ping.length > 1 ? ping.shift() : ping[0];
    });
    try {
      await runSetup(ms);
      expect(store()).toMatchObject({ busy: false, ...expected });
    } finally {
      vi.restoreAllMocks();
    }
  });

  it("passes the chosen model's listed size, so a download of unknown length can be checked", async () => {
    const models = [
      { name: "ggml-base.bin", size: 147951465 },
      { name: "ggml-large-v3-turbo.bin", size: 1624555275 },
    ];
    await runSetup(1_000, models);
    expect(native.calls("local_stt_download_model").map((a) => a.expectedSize)).toEqual([1624555275]);

    // A model the list gives no size for, and a setup without the list, check nothing.
    for (const list of [[{ name: "ggml-large-v3-turbo.bin", size: 0 }], undefined]) {
      native.bridge.calls.length = 0;
      useSettingsStore.setState({ localSttModelPath: "" });
      await runSetup(1_000, list);
      expect(native.calls("local_stt_download_model").map((a) => a.expectedSize)).toEqual([null]);
    }
  });

  it("keeps the engine path empty when the model download fails, and shows the message", async () => {
    stt.model = { error: "HTTP 404" };
    await runSetup();
    expect(store()).toMatchObject({ busy: false, phase: "HTTP 404" });
    expect(native.settings.get("ai.stt.engineInstalled")).toBe("auto");
    expect(native.settings.has("ai.stt.enginePath")).toBe(false);
    expect(native.calls("local_stt_autostart")).toEqual([]);

    stt.model = { error: "" };
    await runSetup();
    expect(store().phase).toBe("download failed");
    expect(native.calls("local_stt_download_engine")).toHaveLength(2);
  });

  it("shows a refused download call and a failed start by their messages", async () => {
    native.fail("local_stt_download_engine", { code: "INVALID", message: "Set an engine path or a zip URL" });
    await runSetup();
    expect(store().phase).toBe("Set an engine path or a zip URL");

    useSettingsStore.setState({ localSttEnginePath: "/usr/bin/whisper-server", localSttEngineInstalled: "auto" });
    native.fail("local_stt_autostart", { code: "LAUNCH", message: "No such file or directory" });
    await runSetup();
    expect(store().phase).toBe("No such file or directory");
    expect(native.calls("local_stt_download_model")).toHaveLength(1);
  });

  it("registers one set of listeners however often ensure runs", async () => {
    await store().ensure();
    await store().ensure();
    for (const event of ["localstt:download:progress", "localstt:download:done", "localstt:download:error"]) {
      expect(native.bridge.handlerCount(event)).toBe(1);
    }
    expect(native.calls("local_stt_status")).toHaveLength(1);
  });

  it("stops the server, and shows a failed stop", async () => {
    useLocalSttSetupStore.setState({ running: true });
    await store().stop();
    expect(store()).toMatchObject({ running: false, phase: "Server stopped." });
    native.fail("local_stt_stop", { code: "IO", message: "kill failed" });
    useLocalSttSetupStore.setState({ running: true });
    await store().stop();
    expect(store()).toMatchObject({ running: true, phase: "kill failed" });
  });
});

describe("downloadPercent", () => {
  it.each([
    [50, 100, 50],
    [2, 3, 67],
    [5, 0, 0],
    [0, 0, null],
    [undefined, undefined, null],
  ])("%s of %s -> %s", (received, total, pct) => {
    expect(downloadPercent(received, total)).toBe(pct);
  });
});
