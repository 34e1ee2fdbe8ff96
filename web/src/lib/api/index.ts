// The command facade: one namespace per command family, named as the native file that handles
// it (src/commands/<family>.cpp; localStt: local_stt.cpp), one method per command. Each method
// names its command and builds the argument object (absent optionals travel as null); no
// other page code calls a command by name.

import { exchangedToken, mintedToken } from "./account-replies";
import { invokeCommand } from "./bridge";
import type {
  AppInfo,
  DbHealth,
  Entity,
  EntityInput,
  MonitorInfo,
  PkcePair,
  ProxyReply,
  ProxyStreamRecord,
  PythonRun,
  RealtimeTarget,
  ScreenSnapshot,
  SearchHit,
} from "./types";
import { updater } from "./updater";

export { AccountApiError, type ExchangedToken, type MintedToken } from "./account-replies";
export { AppError, emitEvent, invokeCommand, listenEvent, type Emit, type Listen, type UnlistenFn } from "./bridge";
export type * from "./types";
export type { UpdateHandle, UpdateInfo, UpdateProgress } from "./updater";

const orNull = <T>(value: T | undefined | null): T | null => value ?? null;
const emptyToNull = (value: string | null | undefined): string | null => (value == null || value === "" ? null : value);

export const api = {
  app: {
    info: () => invokeCommand<AppInfo>("app_info"),
  },
  assistant: {
    sizeQuarter: () => invokeCommand<null>("assistant_size_quarter"),
  },
  settings: {
    get: (key: string) => invokeCommand<string | null>("settings_get", { key }),
    set: (key: string, value: string) => invokeCommand<null>("settings_set", { key, value }),
    all: () => invokeCommand<Record<string, string>>("settings_all"),
  },
  secrets: {
    set: (key: string, plaintext: string) => invokeCommand<null>("secret_set", { key, plaintext }),
    get: (key: string) => invokeCommand<string | null>("secret_get", { key }),
    has: (key: string) => invokeCommand<boolean>("secret_has", { key }),
    delete: (key: string) => invokeCommand<null>("secret_delete", { key }),
  },
  database: {
    health: () => invokeCommand<DbHealth>("db_health"),
    /** Deletes every record, setting and file; callers have asked the user already. */
    wipeAll: () => invokeCommand<null>("data_wipe_all", { confirm: "DELETE" }),
  },
  launcher: {
    launch: (kind: string, value?: string | null) =>
      invokeCommand<null>("launch_target", { kind, value: orNull(value) }),
    openPath: (path: string) => invokeCommand<null>("open_path", { path }),
  },
  localStt: {
    autostart: (enginePath: string, modelPath: string) =>
      invokeCommand<number>("local_stt_autostart", { enginePath, modelPath }),
    stop: () => invokeCommand<null>("local_stt_stop"),
    status: () => invokeCommand<boolean>("local_stt_status"),
    ping: (baseUrl: string) => invokeCommand<boolean>("local_stt_ping", { baseUrl }),
    log: () => invokeCommand<string>("local_stt_log"),
    transcribe: (baseUrl: string, wavBase64: string, language?: string | null) =>
      invokeCommand<string>("local_stt_transcribe", {
        baseUrl,
        wavBase64,
        language: orNull(language),
      }),
    /** `expectedSize`: the model's size in the model list, checked whatever length the server announces. */
    downloadModel: (url: string, filename: string, expectedSize?: number | null) =>
      invokeCommand<null>("local_stt_download_model", { url, filename, expectedSize: orNull(expectedSize) }),
    downloadEngine: (url: string) => invokeCommand<null>("local_stt_download_engine", { url }),
  },
  entities: {
    put: (entity: EntityInput) => invokeCommand<Entity>("entity_put", { entity }),
    get: (id: string) => invokeCommand<Entity | null>("entity_get", { id }),
    list: (kind: string, parentId?: string | null) =>
      invokeCommand<Entity[]>("entity_list", { kind, parentId: orNull(parentId) }),
    delete: (id: string) => invokeCommand<null>("entity_delete", { id }),
    count: (kind: string) => invokeCommand<number>("entity_count", { kind }),
    search: (kind: string, queryVec: number[], topK: number) =>
      invokeCommand<SearchHit[]>("entity_search", { kind, queryVec, topK }),
    searchHybrid: (kind: string, queryVec: number[], queryText: string, k: number, parentId?: string | null) =>
      invokeCommand<SearchHit[]>("entity_search_hybrid", {
        kind,
        queryVec,
        queryText,
        k,
        parentId: orNull(parentId),
      }),
  },
  audio: {
    inputDevices: () => invokeCommand<string[]>("audio_input_devices"),
    outputDevices: () => invokeCommand<string[]>("audio_output_devices"),
    start: (
      runId: string,
      source = "microphone",
      deviceName?: string | null,
      chunkMs?: number | null,
      mode?: string | null,
      realtime?: RealtimeTarget | null,
    ) =>
      invokeCommand<null>("audio_start", {
        runId,
        source,
        deviceName: orNull(deviceName),
        chunkMs: orNull(chunkMs),
        mode: orNull(mode),
        realtimeBaseUrl: orNull(realtime?.baseUrl),
        realtimeToken: orNull(realtime?.token),
        realtimeVersion: orNull(realtime?.version),
      }),
    stop: () => invokeCommand<null>("audio_stop"),
  },
  browser: {
    open: (url: string) => invokeCommand<null>("browser_open", { url }),
    navigate: (url: string) => invokeCommand<null>("browser_navigate", { url }),
    setVisible: (visible: boolean) => invokeCommand<null>("browser_set_visible", { visible }),
    close: () => invokeCommand<null>("browser_close"),
  },
  screen: {
    monitors: () => invokeCommand<MonitorInfo[]>("screen_monitors"),
    scan: (monitor?: number | null) => invokeCommand<string>("scan_screen", { monitor: orNull(monitor) }),
    setCaptureHidden: (hidden: boolean) => invokeCommand<null>("screen_capture_set_hidden", { hidden }),
    watchStart: (runId: string, monitor?: number | null, intervalMs?: number | null, settleMs?: number | null) =>
      invokeCommand<null>("screen_watch_start", {
        runId,
        monitor: orNull(monitor),
        intervalMs: orNull(intervalMs),
        settleMs: orNull(settleMs),
      }),
    watchStop: () => invokeCommand<null>("screen_watch_stop"),
    watchSnapshot: (includePrevious = false) =>
      invokeCommand<ScreenSnapshot | null>("screen_watch_snapshot", { includePrevious }),
  },
  runner: {
    python: (code: string, stdin?: string | null, timeoutMs?: number | null) =>
      invokeCommand<PythonRun>("run_python", {
        code,
        stdin: orNull(stdin),
        timeoutMs: orNull(timeoutMs),
      }),
  },
  // A refusal by the service arrives as a result and leaves here as an AccountApiError.
  account: {
    mintToken: (baseUrl: string, bearer: string, deviceId?: string | null, deviceName?: string | null) =>
      invokeCommand("account_mint_token", {
        baseUrl,
        bearer,
        deviceId: orNull(deviceId),
        deviceName: orNull(deviceName),
      }).then(mintedToken),
  },
  auth: {
    pkceBegin: () => invokeCommand<PkcePair>("auth_pkce_begin"),
    exchangeCode: (
      baseUrl: string,
      code: string,
      codeVerifier: string,
      deviceId?: string | null,
      deviceName?: string | null,
    ) =>
      invokeCommand("auth_exchange_code", {
        baseUrl,
        code,
        codeVerifier,
        deviceId: orNull(deviceId),
        deviceName: orNull(deviceName),
      }).then(exchangedToken),
  },
  proxy: {
    post: (baseUrl: string, token: string, version: string | null | undefined, path: string, body: unknown) =>
      invokeCommand<ProxyReply>("proxy_post", {
        baseUrl,
        token,
        version: emptyToNull(version),
        path,
        body,
      }),
    stream: (streamId: string, baseUrl: string, token: string, version: string | null | undefined, body: unknown) =>
      invokeCommand<ProxyStreamRecord>("proxy_stream", {
        streamId,
        baseUrl,
        token,
        version: emptyToNull(version),
        body,
      }),
    streamCancel: (streamId: string) => invokeCommand<null>("proxy_stream_cancel", { streamId }),
  },
  updater,
};
