// The local speech-to-text commands on the fake native side: downloads answer at once and
// report through the download events a moment later, as the native download threads do.

/* eslint-disable @typescript-eslint/only-throw-error -- the real bridge rejects with {code, message} records */

import type { FakeNative } from "./fake-native";

export interface FakeLocalStt {
  /** What each download reports: a path (done) or an error message. */
  engine: { path: string } | { error: string };
  model: { path: string } | { error: string };
  port: number;
  /** Answers of local_stt_status and local_stt_ping, in turn; the last one repeats. */
  status: (boolean | "fail")[];
  ping: boolean[];
  log: string;
}

export function installFakeLocalStt(native: FakeNative): FakeLocalStt {
  const fake: FakeLocalStt = {
    engine: { path: "/data/stt/engine/whisper-server" },
    model: { path: "/data/stt/ggml-large-v3-turbo.bin" },
    port: 41234,
    status: [true],
    ping: [true],
    log: "",
  };
  const next = <T>(list: T[]): T => (list.length > 1 ? (list.shift() as T) : (list[0] as T));
  const report = (label: "engine" | "model", result: { path: string } | { error: string }) => {
    setTimeout(() => {
      native.bridge.deliver("localstt:download:progress", { label, received: 50, total: 100 });
      // The engine's done event also carries the archive's SHA-256, as the native side sends it.
      if ("path" in result) {
        native.bridge.deliver(
          "localstt:download:done",
          label === "engine" ? { label, path: result.path, sha256: "ab".repeat(32) } : { label, path: result.path },
        );
      } else {
        native.bridge.deliver("localstt:download:error", { label, message: result.error });
      }
    }, 10);
  };
  native.on("local_stt_download_engine", () => {
    report("engine", fake.engine);
    return null;
  });
  native.on("local_stt_download_model", (a) => {
    const path = "path" in fake.model ? { path: `/data/stt/${String(a.filename)}` } : fake.model;
    report("model", path);
    return null;
  });
  native.on("local_stt_autostart", () => fake.port);
  native.on("local_stt_status", () => {
    const answer = next(fake.status);
    if (answer === "fail") throw { code: "IO", message: "status unavailable" };
    return answer;
  });
  native.on("local_stt_ping", () => next(fake.ping));
  native.on("local_stt_stop", () => null);
  native.on("local_stt_log", () => fake.log);
  return fake;
}
