import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeBridge } from "@/test/fake-bridge";
import { installFakeNative } from "@/test/fake-native";
import { AppError, api, emitEvent, listenEvent } from "./index";

afterEach(removeBridge);

describe("api facade", () => {
  // Every method of the command table: the command it names and the argument object it sends.
  it.each<[string, () => Promise<unknown>, string, object | undefined]>([
    ["app.info", () => api.app.info(), "app_info", undefined],
    ["database.health", () => api.database.health(), "db_health", undefined],
    ["assistant.sizeQuarter", () => api.assistant.sizeQuarter(), "assistant_size_quarter", undefined],
    ["settings.get", () => api.settings.get("ui.theme"), "settings_get", { key: "ui.theme" }],
    ["settings.set", () => api.settings.set("a", "b"), "settings_set", { key: "a", value: "b" }],
    ["settings.all", () => api.settings.all(), "settings_all", undefined],
    ["secrets.set", () => api.secrets.set("ai.apiKey", "k"), "secret_set", { key: "ai.apiKey", plaintext: "k" }],
    ["secrets.get", () => api.secrets.get("k"), "secret_get", { key: "k" }],
    ["secrets.has", () => api.secrets.has("k"), "secret_has", { key: "k" }],
    ["secrets.delete", () => api.secrets.delete("k"), "secret_delete", { key: "k" }],
    ["database.wipeAll", () => api.database.wipeAll(), "data_wipe_all", { confirm: "DELETE" }],
    ["launcher.launch", () => api.launcher.launch("zoom"), "launch_target", { kind: "zoom", value: null }],
    [
      "launcher.launch value",
      () => api.launcher.launch("url", "https://x"),
      "launch_target",
      { kind: "url", value: "https://x" },
    ],
    ["launcher.openPath", () => api.launcher.openPath("/tmp/a"), "open_path", { path: "/tmp/a" }],
    [
      "localStt.autostart",
      () => api.localStt.autostart("/e", "/m"),
      "local_stt_autostart",
      { enginePath: "/e", modelPath: "/m" },
    ],
    ["localStt.stop", () => api.localStt.stop(), "local_stt_stop", undefined],
    ["localStt.status", () => api.localStt.status(), "local_stt_status", undefined],
    [
      "localStt.ping",
      () => api.localStt.ping("http://127.0.0.1:8080"),
      "local_stt_ping",
      { baseUrl: "http://127.0.0.1:8080" },
    ],
    ["localStt.log", () => api.localStt.log(), "local_stt_log", undefined],
    [
      "localStt.transcribe",
      () => api.localStt.transcribe("u", "AAA"),
      "local_stt_transcribe",
      { baseUrl: "u", wavBase64: "AAA", language: null },
    ],
    [
      "localStt.downloadModel",
      () => api.localStt.downloadModel("u", "f.bin"),
      "local_stt_download_model",
      { url: "u", filename: "f.bin", expectedSize: null },
    ],
    [
      "localStt.downloadModel size",
      () => api.localStt.downloadModel("u", "f.bin", 42),
      "local_stt_download_model",
      { url: "u", filename: "f.bin", expectedSize: 42 },
    ],
    ["localStt.downloadEngine", () => api.localStt.downloadEngine("u"), "local_stt_download_engine", { url: "u" }],
    [
      "entities.put",
      () => api.entities.put({ id: "e1", kind: "story", data: { a: 1 } }),
      "entity_put",
      { entity: { id: "e1", kind: "story", data: { a: 1 } } },
    ],
    ["entities.get", () => api.entities.get("e1"), "entity_get", { id: "e1" }],
    ["entities.list", () => api.entities.list("story"), "entity_list", { kind: "story", parentId: null }],
    [
      "entities.list parent",
      () => api.entities.list("transcript", "s1"),
      "entity_list",
      { kind: "transcript", parentId: "s1" },
    ],
    ["entities.delete", () => api.entities.delete("e1"), "entity_delete", { id: "e1" }],
    ["entities.count", () => api.entities.count("story"), "entity_count", { kind: "story" }],
    [
      "entities.search",
      () => api.entities.search("evidence", [0.5], 3),
      "entity_search",
      { kind: "evidence", queryVec: [0.5], topK: 3 },
    ],
    [
      "entities.searchHybrid",
      () => api.entities.searchHybrid("evidence", [1], "kafka", 5),
      "entity_search_hybrid",
      { kind: "evidence", queryVec: [1], queryText: "kafka", k: 5, parentId: null },
    ],
    ["audio.inputDevices", () => api.audio.inputDevices(), "audio_input_devices", undefined],
    ["audio.outputDevices", () => api.audio.outputDevices(), "audio_output_devices", undefined],
    [
      "audio.start defaults",
      () => api.audio.start("r1"),
      "audio_start",
      {
        runId: "r1",
        source: "microphone",
        deviceName: null,
        chunkMs: null,
        mode: null,
        realtimeBaseUrl: null,
        realtimeToken: null,
        realtimeVersion: null,
      },
    ],
    [
      "audio.start realtime",
      () => api.audio.start("r2", "system", "spk.monitor", 3000, "realtime", { baseUrl: "b", token: "t" }),
      "audio_start",
      {
        runId: "r2",
        source: "system",
        deviceName: "spk.monitor",
        chunkMs: 3000,
        mode: "realtime",
        realtimeBaseUrl: "b",
        realtimeToken: "t",
        realtimeVersion: null,
      },
    ],
    ["audio.stop", () => api.audio.stop(), "audio_stop", undefined],
    ["browser.open", () => api.browser.open("https://a"), "browser_open", { url: "https://a" }],
    ["browser.navigate", () => api.browser.navigate("https://b"), "browser_navigate", { url: "https://b" }],
    ["browser.setVisible", () => api.browser.setVisible(false), "browser_set_visible", { visible: false }],
    ["browser.close", () => api.browser.close(), "browser_close", undefined],
    ["screen.monitors", () => api.screen.monitors(), "screen_monitors", undefined],
    ["screen.scan", () => api.screen.scan(), "scan_screen", { monitor: null }],
    ["screen.scan monitor", () => api.screen.scan(0), "scan_screen", { monitor: 0 }],
    ["screen.setCaptureHidden", () => api.screen.setCaptureHidden(true), "screen_capture_set_hidden", { hidden: true }],
    [
      "screen.watchStart",
      () => api.screen.watchStart("w1"),
      "screen_watch_start",
      { runId: "w1", monitor: null, intervalMs: null, settleMs: null },
    ],
    ["screen.watchStop", () => api.screen.watchStop(), "screen_watch_stop", undefined],
    ["screen.watchSnapshot", () => api.screen.watchSnapshot(), "screen_watch_snapshot", { includePrevious: false }],
    [
      "runner.python",
      () => api.runner.python("print(1)"),
      "run_python",
      { code: "print(1)", stdin: null, timeoutMs: null },
    ],
    [
      "account.mintToken",
      () => api.account.mintToken("https://s", "bearer"),
      "account_mint_token",
      { baseUrl: "https://s", bearer: "bearer", deviceId: null, deviceName: null },
    ],
    ["auth.pkceBegin", () => api.auth.pkceBegin(), "auth_pkce_begin", undefined],
    [
      "auth.exchangeCode",
      () => api.auth.exchangeCode("https://s", "c", "v", "d", "n"),
      "auth_exchange_code",
      { baseUrl: "https://s", code: "c", codeVerifier: "v", deviceId: "d", deviceName: "n" },
    ],
    [
      "proxy.post with an empty version",
      () => api.proxy.post("https://s", "t", "", "/api/llm/chat", { a: 1 }),
      "proxy_post",
      { baseUrl: "https://s", token: "t", version: null, path: "/api/llm/chat", body: { a: 1 } },
    ],
    [
      "proxy.stream",
      () => api.proxy.stream("s1", "https://s", "t", "0.1.35", { b: 2 }),
      "proxy_stream",
      { streamId: "s1", baseUrl: "https://s", token: "t", version: "0.1.35", body: { b: 2 } },
    ],
    ["proxy.streamCancel", () => api.proxy.streamCancel("s1"), "proxy_stream_cancel", { streamId: "s1" }],
  ])("%s", async (_name, call, command, args) => {
    const bridge = installFakeBridge();
    // A token reply, so that the account methods' reply checks pass too.
    bridge.reply = () => Promise.resolve({ token: "t", expiresIn: 600 });

    await call();

    expect(bridge.calls).toEqual([{ command, args }]);
  });

  it("turns command failures into AppError with the native code, refusals into UNKNOWN", async () => {
    const native = installFakeNative();
    native.fail("entity_get", { code: "NOT_FOUND", message: "not found: e1" });

    await expect(api.entities.get("e1")).rejects.toMatchObject({
      name: "AppError",
      code: "NOT_FOUND",
      message: "not found: e1",
    });
    // A missing argument is refused by the bridge as plain text.
    const refusal = await api.settings.set("x", undefined as unknown as string).catch((e: unknown) => e);
    expect(refusal).toBeInstanceOf(AppError);
    expect(refusal).toMatchObject({
      code: "UNKNOWN",
      message: "invalid args `value` for command `settings_set`: command settings_set missing required key value",
    });
  });

  it("fails with UNKNOWN outside the shell", async () => {
    await expect(api.app.info()).rejects.toMatchObject({ name: "AppError", code: "UNKNOWN" });
  });
});

describe("events", () => {
  it("emitEvent broadcasts to every listener and swallows failures", async () => {
    const native = installFakeNative();
    const seen: unknown[] = [];
    await listenEvent("copilot:update", (p) => seen.push(p));

    emitEvent("copilot:update", { active: true });
    await new Promise((r) => setTimeout(r, 0));
    native.fail("plugin:event|emit", "event service refused");
    expect(() => {
      emitEvent("copilot:update", { active: false });
    }).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));

    expect(seen).toEqual([{ active: true }]);
  });

  it("emitEvent does nothing outside the shell", () => {
    expect(() => {
      emitEvent("answer:now");
    }).not.toThrow();
  });
});
