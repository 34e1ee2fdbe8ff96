import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readSetting } from "@/settings/settings-keys";
import { DEVICE_GONE, DEVICE_LOST, SERVER_NOT_ANSWERING, STREAM_LOST } from "./capture-state";
import { createLiveEngine, DESKTOP_ONLY, FALLBACK_MESSAGE, toLanguageCode } from "./engine";
import type { EngineSetting, LiveEngineDeps, LiveSettings, LiveStartOptions } from "./types";

const BASE: LiveSettings = {
  hasApiKey: true,
  accountConnected: false,
  provider: "openai",
  sttRealtime: false,
  localWhisper: false,
  diarization: false,
  localSttModelId: "ggml-base.en.bin",
  modelStt: "whisper-1",
  accountBaseUrl: "http://127.0.0.1:1",
  appVersion: "1.2.3",
  watchScreen: false,
  pushToAnswer: false,
};

const OPTIONS: LiveStartOptions = {
  mode: "consent_meeting",
  source: "Computer audio · default",
  audioSource: "system",
  consentConfirmed: true,
};

type Script = [ms: number, event: string, payload?: unknown][];

function harness(settings: Partial<LiveSettings> = {}, stored: Record<string, string> = {}) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const order: string[] = [];
  const turns: string[] = [];
  const sessions: unknown[] = [];
  const transcripts: Record<string, unknown>[] = [];
  let n = 0;
  const current = { ...BASE, ...settings };
  const deps = {
    isDesktopShell: vi.fn(() => true),
    settings: () => current,
    getSetting: vi.fn(<P extends EngineSetting>(property: P) => Promise.resolve(readSetting(stored, property))),
    getSecret: vi.fn(() => Promise.resolve("tok")),
    audioStart: vi.fn((...args: unknown[]) => {
      order.push(`audio_start ${String(args[4])}`);
      return Promise.resolve(null);
    }),
    audioStop: vi.fn(() => {
      order.push("audio_stop");
      return Promise.resolve(null);
    }),
    screenWatchStart: vi.fn<(runId: string, monitor: number | null) => Promise<null>>(() => Promise.resolve(null)),
    screenWatchStop: vi.fn(() => {
      order.push("screen_watch_stop");
      return Promise.resolve(null);
    }),
    listen: vi.fn((name: string, handler: (payload: never) => void) => {
      order.push(`listen ${name.split(":")[2] ?? ""}`);
      handlers.set(name, handler as (payload: unknown) => void);
      return Promise.resolve(() => {
        handlers.delete(name);
      });
    }),
    putLiveSession: vi.fn((r: unknown) => {
      sessions.push(r);
      return Promise.resolve(r);
    }),
    putTranscript: vi.fn((r: Record<string, unknown>) => {
      transcripts.push(r);
      return Promise.resolve(r);
    }),
    transcribeChunk: vi.fn<(wav: string, language?: string) => Promise<{ text: string; language?: string }>>((wav) =>
      Promise.resolve({ text: wav, language: "english" }),
    ),
    prepareTranscription: vi.fn(),
    capture: { start: vi.fn(), setLevel: vi.fn(), stop: vi.fn() },
    hideAssistantWindow: vi.fn(() => Promise.resolve()),
    log: vi.fn(),
    debug: vi.fn(),
    newId: () => `id-${String(++n)}`,
    nowIso: () => new Date(Date.now()).toISOString(),
    now: () => Date.now(),
    onTurn: (t: string) => turns.push(t),
  };
  const typed: LiveEngineDeps = deps;
  const engine = createLiveEngine(typed);
  const runId = () => String(deps.audioStart.mock.calls.at(-1)?.[0]);
  const emit = (event: string, payload?: unknown) => {
    handlers.get(event.replace("{}", runId()))?.(payload);
  };
  /** Drives scripted native events at their times (ms from the call), on fake timers. */
  const replay = async (script: Script) => {
    let at = 0;
    for (const [ms, event, payload] of script) {
      await vi.advanceTimersByTimeAsync(ms - at);
      at = ms;
      emit(event, payload);
      await vi.advanceTimersByTimeAsync(0);
    }
  };
  const state = () => engine.store.getState();
  return { engine, deps, handlers, order, turns, sessions, transcripts, replay, state, current };
}

const chunk = (wav: string, rms = 0.1, startMs = 0, endedBy = "silence") => ({
  wavBase64: wav,
  sampleRate: 16000,
  startMs,
  rms,
  endedBy,
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-01-01T00:00:00Z"));
});
afterEach(() => {
  vi.useRealTimers();
});

describe("start", () => {
  it.each([
    [{}, "chunked", "Cloud · whisper-1", null],
    [{ sttRealtime: true }, "realtime", "Cloud · gpt-4o-transcribe", null],
    [
      { sttRealtime: true, hasApiKey: false, accountConnected: true },
      "realtime",
      "Cloud · gpt-4o-transcribe",
      { baseUrl: "http://127.0.0.1:1", token: "tok", version: "1.2.3" },
    ],
    [{ sttRealtime: true, provider: "other" }, "chunked", "Cloud · whisper-1", null],
    [{ sttRealtime: true, localWhisper: true }, "chunked", "Local · base.en", null],
    [{ localWhisper: true, localSttModelId: "ggml-.bin" }, "chunked", "Local · whisper", null],
    [{ sttRealtime: true, hasApiKey: false }, "chunked", "Cloud · whisper-1", null],
    [{ modelStt: "" }, "chunked", "Cloud · whisper-1", null],
  ])("%j gives %s with %s", async (settings, mode, label, credentials) => {
    const h = harness(settings);
    await h.engine.start(OPTIONS);
    expect(h.deps.audioStart.mock.calls[0]?.slice(1)).toEqual(["system", null, null, mode, credentials]);
    expect([h.state().status, h.state().sttEngine?.label]).toEqual(["active", label]);
  });

  it("registers the eight listeners before the native start and writes the session record", async () => {
    const h = harness({ watchScreen: true }, { "ui.scanMonitor": "2" });
    await h.engine.start(OPTIONS);
    expect(h.order).toEqual([
      ...["chunk", "level", "error", "transcript", "stopped", "reconnecting", "capturing", "device-lost"].map(
        (e) => `listen ${e}`,
      ),
      "audio_start chunked",
    ]);
    expect(h.deps.screenWatchStart.mock.calls[0]?.[1]).toBe(2);
    expect(h.sessions[0]).toMatchObject({ status: "active", mode: "consent_meeting", endedAt: null });
    // Listening (and its indicator) once the run says its stream is open, not at the command's answer.
    expect([h.state().status, h.state().capture]).toEqual(["active", "opening"]);
    expect(h.deps.capture.start).not.toHaveBeenCalled();
    await h.replay([[100, "audio:{}:capturing"]]);
    expect(h.state().capture).toBe("on");
    expect(h.deps.capture.start).toHaveBeenCalledWith("consent_meeting", "Computer audio · default", true);
  });

  it("a stream open before the start has ended shows the indicator once the session is active", async () => {
    const h = harness();
    h.deps.audioStart.mockImplementationOnce((...args: unknown[]) => {
      h.handlers.get(`audio:${String(args[0])}:capturing`)?.(null);
      return Promise.resolve(null);
    });
    await h.engine.start(OPTIONS);
    expect([h.state().status, h.state().capture]).toEqual(["active", "on"]);
    expect(h.deps.capture.start).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["x", null],
    ["-1", null],
    ["", null],
  ])("a scan monitor of %j watches the default screen", async (value, index) => {
    const h = harness({ watchScreen: true }, { "ui.scanMonitor": value });
    await h.engine.start(OPTIONS);
    expect(h.deps.screenWatchStart.mock.calls[0]?.[1]).toBe(index);
  });

  it("outside the desktop app shows the error and starts nothing", async () => {
    const h = harness();
    h.deps.isDesktopShell.mockReturnValue(false);
    await h.engine.start(OPTIONS);
    expect([h.state().status, h.state().error, h.deps.audioStart.mock.calls.length]).toEqual([
      "error",
      DESKTOP_ONLY,
      0,
    ]);
  });

  it("a chunked start failure is an error and removes the listeners", async () => {
    const h = harness();
    h.deps.audioStart.mockRejectedValueOnce(new Error("no device"));
    await h.engine.start(OPTIONS);
    expect([h.state().status, h.state().error, h.handlers.size]).toEqual(["error", "no device", 0]);
  });
});

describe("a capture that ends on its own", () => {
  const HUNG =
    "io error: A backend-specific error has occurred: the sound server is not answering (it may be stopped or hung)";

  it("a stream that never opens: not listening, the words and what to do, and Start again recovers", async () => {
    const h = harness();
    await h.engine.start(OPTIONS);
    expect([h.state().status, h.state().capture]).toEqual(["active", "opening"]);
    await h.replay([
      [5000, "stt:{}:error", HUNG],
      [5001, "stt:{}:stopped"],
    ]);
    // The capture's problem is its own field: the session's failure line stays free.
    expect([h.state().status, h.state().capture, h.state().captureProblem, h.state().error]).toEqual([
      "active",
      "ended",
      SERVER_NOT_ANSWERING,
      null,
    ]);
    expect(h.deps.capture.start).not.toHaveBeenCalled();
    expect(h.deps.log).toHaveBeenCalledWith(expect.objectContaining({ label: "Audio capture ended", error: HUNG }));

    const runId = h.deps.audioStart.mock.calls[0]?.[0];
    await h.engine.restartCapture();
    expect(h.deps.audioStart.mock.calls.map((c) => [c[0], c[4]])).toEqual([
      [runId, "chunked"],
      [runId, "chunked"],
    ]);
    expect([h.state().capture, h.state().captureProblem, h.state().error]).toEqual(["opening", null, null]);
    await h.replay([
      [100, "audio:{}:capturing"],
      [300, "stt:{}:chunk", chunk("What drew you here?")],
    ]);
    expect([h.state().capture, h.deps.capture.start.mock.calls.length]).toEqual(["on", 1]);
    expect(h.state().segments.map((l) => l.text)).toEqual(["What drew you here?"]);
  });

  it("a capture that broke off takes the indicator down; Start again brings it back", async () => {
    const h = harness();
    await h.engine.start(OPTIONS);
    await h.replay([
      [100, "audio:{}:capturing"],
      [200, "audio:{}:level", { rms: 0.1 }],
      [
        300,
        "stt:{}:error",
        "io error: The requested device is no longer available. For example, it has been unplugged.",
      ],
    ]);
    expect([h.state().capture, h.state().captureProblem, h.state().level]).toEqual(["ended", DEVICE_GONE, 0]);
    expect(h.deps.capture.stop).toHaveBeenCalledTimes(1);
    await h.engine.restartCapture();
    await h.replay([[100, "audio:{}:capturing"]]);
    expect([h.state().capture, h.state().error, h.deps.capture.start.mock.calls.length]).toEqual(["on", null, 2]);
  });

  it("the ended capture's words outlast an answer's success or failure until it runs again", async () => {
    const h = harness();
    await h.engine.start(OPTIONS);
    await h.replay([[100, "stt:{}:error", HUNG]]);
    h.engine.answered();
    expect(h.state().captureProblem).toBe(SERVER_NOT_ANSWERING);
    h.engine.setError("The AI server is busy — please try again in a moment.");
    expect(h.state().captureProblem).toBe(SERVER_NOT_ANSWERING);
    await h.engine.restartCapture();
    await h.replay([[100, "audio:{}:capturing"]]);
    // Another failure than the capture's is left as it is.
    expect([h.state().capture, h.state().captureProblem, h.state().error]).toEqual([
      "on",
      null,
      "The AI server is busy — please try again in a moment.",
    ]);
  });

  it("Start again does nothing while the capture runs or opens, and a refused one ends the session", async () => {
    const h = harness();
    await h.engine.start(OPTIONS);
    await h.engine.restartCapture();
    await h.replay([[100, "audio:{}:capturing"]]);
    await h.engine.restartCapture();
    expect(h.deps.audioStart).toHaveBeenCalledTimes(1);
    await h.replay([[100, "stt:{}:error", HUNG]]);
    h.deps.audioStart.mockRejectedValueOnce(new Error("cannot start the audio thread"));
    await h.engine.restartCapture();
    expect([h.state().status, h.state().capture, h.state().error, h.handlers.size]).toEqual([
      "error",
      "off",
      "cannot start the audio thread",
      0,
    ]);
  });

  it("a Stop after it ended leaves the words above Start and nothing listening", async () => {
    const h = harness();
    await h.engine.start(OPTIONS);
    await h.replay([[100, "stt:{}:error", HUNG]]);
    await h.engine.stop();
    expect([h.state().status, h.state().capture, h.state().captureProblem, h.state().error]).toEqual([
      "idle",
      "off",
      null,
      SERVER_NOT_ANSWERING,
    ]);
    await h.engine.start(OPTIONS);
    expect([h.state().capture, h.state().error]).toEqual(["opening", null]);
  });

  it("an error of a real-time run before its fall-back is no ended capture", async () => {
    const h = harness({ sttRealtime: true });
    await h.engine.start(OPTIONS);
    await h.replay([[100, "stt:{}:error", HUNG]]);
    expect([h.state().capture, h.state().error]).toEqual(["opening", FALLBACK_MESSAGE]);
    // The real-time run's end, then the chunked run's own error.
    await h.replay([
      [200, "stt:{}:stopped"],
      [5000, "stt:{}:error", HUNG],
    ]);
    expect([h.state().capture, h.state().captureProblem]).toEqual(["ended", SERVER_NOT_ANSWERING]);
  });
});

describe("a sound device lost in mid-session", () => {
  it.each<[string, Partial<LiveSettings>, Script, string]>([
    // Level events of a chunked run say nothing of its device: only its stream's reopening does.
    [
      "a chunked run's lost device",
      {},
      [
        [100, "audio:{}:device-lost"],
        [200, "audio:{}:level", { rms: 0.1 }],
      ],
      DEVICE_LOST,
    ],
    ["a real-time run's lost device", { sttRealtime: true }, [[100, "audio:{}:device-lost"]], DEVICE_LOST],
    ["a real-time run reconnecting", { sttRealtime: true }, [[100, "stt:{}:reconnecting", 1]], STREAM_LOST],
  ])("%s: not listening, in words, until its stream is open again", async (_name, settings, loss, words) => {
    const h = harness(settings);
    await h.engine.start(OPTIONS);
    await h.replay([
      [50, "audio:{}:capturing"],
      [60, "audio:{}:level", { rms: 0.1 }],
    ]);
    h.engine.setError("The AI server is busy — please try again in a moment.");
    await h.replay(loss);
    expect([h.state().status, h.state().capture, h.state().captureProblem]).toEqual(["active", "lost", words]);
    // The session's own failure is another field: the loss neither hides nor clears it.
    expect(h.state().error).toBe("The AI server is busy — please try again in a moment.");
    expect(h.deps.capture.stop).toHaveBeenCalledTimes(1);
    await h.replay([[3000, "audio:{}:capturing"]]);
    expect([h.state().capture, h.state().captureProblem, h.state().reconnecting]).toEqual(["on", null, null]);
    expect(h.deps.capture.start).toHaveBeenCalledTimes(2);
  });

  it("a real-time run that streams again after reconnecting is listening again", async () => {
    const h = harness({ sttRealtime: true });
    await h.engine.start(OPTIONS);
    await h.replay([
      [50, "audio:{}:capturing"],
      [100, "stt:{}:reconnecting", 2],
    ]);
    expect([h.state().capture, h.state().reconnecting]).toEqual(["lost", 2]);
    await h.replay([[2000, "audio:{}:level", { rms: 0.01 }]]);
    expect([h.state().capture, h.state().captureProblem, h.state().reconnecting]).toEqual(["on", null, null]);
  });
});

describe("recovery from real-time", () => {
  it("the old real-time run's events after the fall-back began are not the new capture's", async () => {
    const h = harness({ sttRealtime: true });
    await h.engine.start(OPTIONS);
    await h.replay([
      [50, "audio:{}:capturing"],
      [100, "stt:{}:error", "realtime transcription error"],
      // The old run goes on until it is stopped: a second error and a reconnect of its own.
      [110, "stt:{}:error", "realtime: connection lost (retry budget exhausted)"],
      [120, "stt:{}:reconnecting", 1],
    ]);
    expect([h.state().status, h.state().capture, h.state().captureProblem, h.state().error]).toEqual([
      "active",
      "opening",
      null,
      FALLBACK_MESSAGE,
    ]);
    expect(h.deps.log).not.toHaveBeenCalledWith(expect.objectContaining({ label: "Audio capture ended" }));
    await h.replay([
      [130, "stt:{}:stopped"],
      [300, "audio:{}:capturing"],
    ]);
    expect([h.state().capture, h.state().reconnecting]).toEqual(["on", null]);
    // The chunked run's own error after the old run's end does end the capture.
    await h.replay([[400, "stt:{}:error", "io error: The requested device is no longer available."]]);
    expect([h.state().capture, h.state().captureProblem]).toEqual(["ended", DEVICE_GONE]);
  });

  it("a refused real-time start retries chunked silently", async () => {
    const h = harness({ sttRealtime: true });
    h.deps.audioStart.mockRejectedValueOnce(new Error("refused"));
    await h.engine.start(OPTIONS);
    expect(h.deps.audioStart.mock.calls.map((c) => [c[4], c[5]])).toEqual([
      ["realtime", null],
      ["chunked", null],
    ]);
    expect([h.state().status, h.state().error, h.state().sttEngine?.label]).toEqual([
      "active",
      null,
      "Cloud · whisper-1",
    ]);
    await h.replay([[12_000, "stt:{}:stopped"]]);
    expect(h.deps.audioStart).toHaveBeenCalledTimes(2);
  });

  it("error, stopped and the watchdog give one fall-back", async () => {
    const h = harness({ sttRealtime: true });
    await h.engine.start(OPTIONS);
    await h.replay([
      [100, "audio:{}:level", { rms: 0.05 }],
      [200, "stt:{}:error", "socket closed"],
      [300, "stt:{}:stopped"],
      [13_000, "audio:{}:level", { rms: 0.05 }],
    ]);
    expect(h.deps.audioStart.mock.calls.map((c) => c[4])).toEqual(["realtime", "chunked"]);
    expect(h.deps.audioStart.mock.calls[1]?.[0]).toBe(h.deps.audioStart.mock.calls[0]?.[0]);
    expect([h.state().error, h.state().sttEngine?.label]).toEqual([FALLBACK_MESSAGE, "Cloud · whisper-1"]);
    // After the fall-back an error ends the chunked run: the capture has ended, in words.
    await h.replay([[0, "stt:{}:error", "io error: later"]]);
    expect([h.state().capture, h.state().captureProblem]).toEqual([
      "ended",
      "Listening stopped: the audio capture failed (later) — check your sound settings, then press Start again.",
    ]);
  });

  it("the fall-back's restart is no capture until the chunked run says its stream is open", async () => {
    const h = harness({ sttRealtime: true });
    await h.engine.start(OPTIONS);
    await h.replay([[50, "audio:{}:capturing"]]);
    expect([h.state().capture, h.deps.capture.start.mock.calls.length]).toEqual(["on", 1]);
    await h.replay([[200, "stt:{}:error", "socket closed"]]);
    expect([h.state().capture, h.state().error]).toEqual(["opening", FALLBACK_MESSAGE]);
    expect(h.deps.capture.stop).toHaveBeenCalledTimes(1);
    // The real-time run's own end comes after the fall-back began: not an ended capture.
    await h.replay([
      [300, "stt:{}:stopped"],
      [400, "audio:{}:capturing"],
    ]);
    expect([h.state().capture, h.state().error, h.deps.capture.start.mock.calls.length]).toEqual([
      "on",
      FALLBACK_MESSAGE,
      2,
    ]);
  });

  it("a refused fall-back restart of an active session ends it like a stop and keeps the error", async () => {
    const h = harness({ sttRealtime: true, watchScreen: true });
    await h.engine.start(OPTIONS);
    expect([h.state().status, h.deps.screenWatchStart.mock.calls.length]).toEqual(["active", 1]);
    h.deps.audioStart.mockRejectedValueOnce(new Error("device gone"));
    await h.replay([
      [100, "audio:{}:level", { rms: 0.05 }],
      [200, "stt:{}:stopped"],
    ]);
    expect(h.deps.audioStart.mock.calls.map((c) => c[4])).toEqual(["realtime", "chunked"]);
    expect(h.order.slice(-3)).toEqual(["audio_stop", "audio_stop", "screen_watch_stop"]);
    expect([h.state().status, h.state().error, h.state().level, h.engine.running, h.handlers.size]).toEqual([
      "error",
      "device gone",
      0,
      false,
      0,
    ]);
    expect(h.deps.capture.stop).toHaveBeenCalledTimes(1);
    expect(h.deps.hideAssistantWindow).toHaveBeenCalledTimes(1);
    expect(h.sessions.at(-1)).toMatchObject({ status: "completed", endedAt: "2026-01-01T00:00:00.200Z" });
  });

  it("the fall-back clears the real-time run's reconnect attempt", async () => {
    const h = harness({ sttRealtime: true });
    await h.engine.start(OPTIONS);
    await h.replay([[0, "stt:{}:reconnecting", 5]]);
    expect(h.state().reconnecting).toBe(5);
    await h.replay([[100, "stt:{}:error", "realtime: connection lost (retry budget exhausted)"]]);
    expect([h.state().error, h.state().reconnecting]).toEqual([FALLBACK_MESSAGE, null]);
  });

  it.each<[string, Record<string, unknown>, number, number]>([
    ["speech on a chunked run", {}, 0.05, 1],
    ["silence on a chunked run", {}, 0.001, 0],
    ["speech on a real-time run (no chunks)", { sttRealtime: true }, 0.05, 0],
  ])("%s: the next chunk's reads start at the level event (%#)", async (_name, settings, rms, calls) => {
    const h = harness(settings);
    await h.engine.start(OPTIONS);
    await h.replay([[100, "audio:{}:level", { rms }]]);
    expect(h.deps.prepareTranscription).toHaveBeenCalledTimes(calls);
  });

  it("the watchdog re-arms until audio is heard, then falls back at its next expiry", async () => {
    const h = harness({ sttRealtime: true });
    await h.engine.start(OPTIONS);
    await h.replay([
      [24_000, "audio:{}:level", { rms: 0.02 }],
      [30_000, "audio:{}:level", { rms: 0.021 }],
      [35_999, "audio:{}:level", { rms: 0 }],
    ]);
    expect(h.deps.audioStart).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.deps.audioStart).toHaveBeenCalledTimes(2);
    expect(h.deps.capture.setLevel).toHaveBeenCalledWith(0.168);
  });

  it("a transcript disarms the watchdog; reconnecting shows the attempt until it", async () => {
    const h = harness({ sttRealtime: true });
    await h.engine.start(OPTIONS);
    await h.replay([
      [100, "audio:{}:level", { rms: 0.5 }],
      [200, "stt:{}:reconnecting", "x"],
    ]);
    expect(h.state().reconnecting).toBe(1);
    await h.replay([
      [0, "stt:{}:reconnecting", 3],
      [1, "stt:{}:transcript", { text: "Tell me", itemId: "i1", final: false }],
    ]);
    expect([h.state().reconnecting, h.state().liveCaption]).toEqual([null, "Tell me"]);
    await h.replay([
      [1, "stt:{}:transcript", { text: " about Kafka", itemId: "i1", final: false }],
      [2, "stt:{}:transcript", { text: "Tell me about Kafka.", itemId: "i1", final: true }],
      [3, "stt:{}:transcript", { text: "Tell me about Kafka.", itemId: "i1", final: true }],
    ]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect([h.deps.audioStart.mock.calls.length, h.state().liveCaption, h.turns]).toEqual([
      1,
      "",
      ["Tell me about Kafka."],
    ]);
    expect(h.state().segments.length).toBe(1);
  });
});

describe("chunks", () => {
  it("skips silence below 0.004 and retries a failed transcription once after 400 ms", async () => {
    const h = harness();
    await h.engine.start(OPTIONS);
    h.deps.transcribeChunk.mockRejectedValueOnce(new Error("flaky"));
    await h.replay([
      [0, "stt:{}:chunk", chunk("quiet line here", 0.0039)],
      [10, "stt:{}:chunk", chunk("What is a partition?", 0.004)],
    ]);
    expect(h.deps.debug.mock.calls[0]?.[0]).toBe("[live] skipping silent chunk (rms 0.00390 < 0.004) — no STT call");
    expect(h.deps.transcribeChunk).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(400);
    expect(h.deps.transcribeChunk).toHaveBeenCalledTimes(2);
    expect(h.state().segments.map((s) => s.text)).toEqual(["What is a partition?"]);
  });

  it("a second failure shows the friendly text and drops the chunk", async () => {
    const h = harness();
    await h.engine.start(OPTIONS);
    h.deps.transcribeChunk.mockRejectedValue(new Error("HTTP 503"));
    await h.replay([[0, "stt:{}:chunk", chunk("lost")]]);
    await vi.advanceTimersByTimeAsync(400);
    expect([h.state().error, h.state().segments.length]).toEqual([
      "The AI server is busy — please try again in a moment.",
      0,
    ]);
  });

  it("the first detected language is fixed for the session; a set language is passed as it stands", async () => {
    const h = harness();
    await h.engine.start({
      ...OPTIONS,
      context: { profileId: null, jdId: null, roleContext: "", instruction: "", threshold: 0.6, language: "auto" },
    });
    h.deps.transcribeChunk.mockResolvedValueOnce({ text: "  ", language: "german" });
    h.deps.transcribeChunk.mockResolvedValueOnce({ text: "Hello there friend", language: "english" });
    h.deps.transcribeChunk.mockResolvedValueOnce({ text: "Bonjour mon ami", language: "french" });
    await h.replay([
      [0, "stt:{}:chunk", chunk("a")],
      [10, "stt:{}:chunk", chunk("b")],
      [20, "stt:{}:chunk", chunk("c")],
      [30, "stt:{}:chunk", chunk("d")],
    ]);
    expect(h.deps.transcribeChunk.mock.calls.map((c) => c[1])).toEqual([undefined, undefined, "en", "en"]);
    const fixed = harness();
    await fixed.engine.start({
      ...OPTIONS,
      context: { profileId: null, jdId: null, roleContext: "", instruction: "", threshold: 0.6, language: "en-US" },
    });
    await fixed.replay([[0, "stt:{}:chunk", chunk("x y")]]);
    expect(fixed.deps.transcribeChunk.mock.calls[0]?.[1]).toBe("en-US");
  });

  it("drops a result that arrives after stop; a capped chunk waits for its continuation", async () => {
    const h = harness();
    await h.engine.start(OPTIONS);
    let settle!: (v: { text: string; language?: string }) => void;
    h.deps.transcribeChunk.mockReturnValueOnce(new Promise((r) => (settle = r)));
    await h.replay([[0, "stt:{}:chunk", chunk("slow")]]);
    await h.engine.stop();
    settle({ text: "too late" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state().segments).toEqual([]);
    await h.engine.start(OPTIONS);
    await h.replay([[0, "stt:{}:chunk", chunk("so tell me", 0.1, 0, "cap")]]);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(h.turns).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.turns).toEqual(["so tell me"]);
  });

  it.each([
    [undefined, undefined],
    ["", undefined],
    [" EN ", "en"],
    ["English", "en"],
    ["klingon", undefined],
  ])("toLanguageCode(%j)", (value, code) => {
    expect(toLanguageCode(value)).toBe(code);
  });
});

describe("lines", () => {
  it("drops prompt echoes (a redacted prompt counts as none) and records every accepted line", async () => {
    const h = harness({}, { "ai.stt.prompt": "__redacted__", "ai.stt.echoNames": "Terminology: Kafka, Spring Boot" });
    await h.engine.start(OPTIONS);
    await h.replay([
      [0, "stt:{}:chunk", chunk("Spring Boot.")],
      [0, "stt:{}:chunk", chunk("Subtitles by the community")],
      [0, "stt:{}:chunk", chunk("What is Spring Boot?", 0.1, 4200)],
    ]);
    expect(h.state().segments.map((s) => [s.text, s.speaker, s.isQuestion])).toEqual([
      ["What is Spring Boot?", "interviewer", true],
    ]);
    expect(h.transcripts).toEqual([
      expect.objectContaining({
        seq: 0,
        startMs: 4200,
        endMs: 4200,
        isFinal: true,
        speaker: "interviewer",
        sessionId: (h.sessions[0] as { id: string }).id,
      }),
    ]);
    expect(
      h.deps.log.mock.calls.filter((c) => (c[0] as { label: string }).label === "Dropped prompt-echo hallucination")
        .length,
    ).toBe(2);
  });

  it("keeps an own-answer echo as a segment but sends it no further", async () => {
    const h = harness();
    await h.engine.start(OPTIONS);
    h.engine.setLastAnswer("A partition is an ordered, immutable log of records.");
    await h.replay([
      [0, "stt:{}:chunk", chunk("a partition is an ordered")],
      [10, "stt:{}:chunk", chunk("And how do you scale it?")],
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect([h.state().segments.length, h.transcripts.length, h.turns]).toEqual([2, 2, ["And how do you scale it?"]]);
  });

  it("alternates diarized speakers after more than 8 s; the microphone is the candidate", async () => {
    const h = harness({ diarization: true });
    await h.engine.start(OPTIONS);
    await h.replay([
      [0, "stt:{}:chunk", chunk("first line")],
      [8000, "stt:{}:chunk", chunk("second line")],
      [17_000, "stt:{}:chunk", chunk("third line")],
    ]);
    expect(h.state().segments.map((s) => s.speakerTag)).toEqual(["Speaker 1", "Speaker 1", "Speaker 2"]);
    const mic = harness({ diarization: true });
    await mic.engine.start({ ...OPTIONS, audioSource: "microphone" });
    await mic.replay([[0, "stt:{}:chunk", chunk("my answer here")]]);
    await vi.advanceTimersByTimeAsync(1000);
    expect([mic.state().segments[0]?.speaker, mic.state().segments[0]?.speakerTag, mic.turns]).toEqual([
      "candidate",
      undefined,
      ["my answer here"],
    ]);
  });

  it("keeps the last 200 segments", async () => {
    const h = harness();
    await h.engine.start(OPTIONS);
    await h.replay(
      Array.from({ length: 205 }, (_, i) => [i, "stt:{}:chunk", chunk(`line ${String(i)}`)] as Script[number]),
    );
    expect([h.state().segments.length, h.state().segments[0]?.text]).toEqual([200, "line 5"]);
  });

  it("push-to-answer collects the pending question instead of turns", async () => {
    const h = harness({ pushToAnswer: true });
    await h.engine.start(OPTIONS);
    await h.replay([
      [0, "stt:{}:chunk", chunk("  so tell me ")],
      [10, "stt:{}:chunk", chunk("about   Kafka")],
    ]);
    await vi.advanceTimersByTimeAsync(2000);
    expect([h.state().pendingQuestion, h.turns]).toEqual(["so tell me about Kafka", []]);
  });
});

describe("stop", () => {
  it("runs both native stops even when one fails, completes the record and keeps the segments", async () => {
    const h = harness();
    await h.engine.start(OPTIONS);
    await h.replay([[0, "stt:{}:chunk", chunk("kept line")]]);
    h.deps.audioStop.mockRejectedValueOnce(new Error("gone"));
    await h.engine.stop();
    expect([h.deps.audioStop.mock.calls.length, h.order.at(-1)]).toEqual([1, "screen_watch_stop"]);
    expect(h.sessions.at(-1)).toMatchObject({ status: "completed", endedAt: "2026-01-01T00:00:00.000Z" });
    expect([h.state().status, h.state().sttEngine, h.state().segments.length, h.handlers.size]).toEqual([
      "idle",
      null,
      1,
      0,
    ]);
    expect(h.deps.capture.stop).toHaveBeenCalled();
  });

  it("a failed record write at stop is logged, never thrown; teardown completes an active record", async () => {
    const h = harness();
    await h.engine.start(OPTIONS);
    h.deps.putLiveSession.mockRejectedValueOnce(new Error("disk full"));
    await expect(h.engine.stop()).resolves.toBeUndefined();
    expect(h.deps.debug).toHaveBeenCalledWith("[live] could not complete the session record: disk full");
    const t = harness();
    await t.engine.start(OPTIONS);
    t.engine.teardown();
    expect(t.sessions.at(-1)).toMatchObject({ status: "completed" });
    expect(t.handlers.size).toBe(0);
  });
});

describe("a Stop while the capture restarts", () => {
  // The capture as the native side keeps it: on once a start has returned, off once a stop has.
  // `held` names the call (by its place among the audio calls) whose reply the test releases.
  const native = (h: ReturnType<typeof harness>, held: number) => {
    const capture: { on: boolean; calls: number; release: () => void } = {
      on: false,
      calls: 0,
      release: () => undefined,
    };
    const reply = (on: boolean) => {
      const n = ++capture.calls;
      if (n !== held) {
        capture.on = on;
        return Promise.resolve(null);
      }
      return new Promise<null>((resolve) => {
        capture.release = () => {
          capture.on = on;
          resolve(null);
        };
      });
    };
    h.deps.audioStart.mockImplementation(() => reply(true));
    h.deps.audioStop.mockImplementation(() => reply(false));
    return capture;
  };

  it.each<[string, boolean, number, string | null]>([
    // calls: 1 real-time start, 2 the fall-back's stop, 3 its chunked start
    ["during the fall-back's stop", false, 2, "stt:{}:error"],
    ["during the fall-back's chunked start", false, 3, "stt:{}:error"],
    // calls: 1 refused real-time start, 2 the silent chunked retry
    ["during the start's silent chunked retry", true, 2, null],
  ])("%s leaves no capture running", async (_name, refuse, held, event) => {
    const h = harness({ sttRealtime: true });
    const capture = native(h, held);
    if (refuse) h.deps.audioStart.mockImplementationOnce(() => (++capture.calls, Promise.reject(new Error("refused"))));
    const starting = h.engine.start(OPTIONS);
    if (event !== null) {
      await starting;
      h.handlers.get(event.replace("{}", String(h.deps.audioStart.mock.calls[0]?.[0])))?.("socket closed");
    }
    await vi.advanceTimersByTimeAsync(0);
    await h.engine.stop();
    capture.release();
    await starting;
    await vi.advanceTimersByTimeAsync(0);
    expect([capture.on, h.state().status]).toEqual([false, "idle"]);
  });

  it("a late start of a stopped run leaves the next session's capture alone", async () => {
    const h = harness({ sttRealtime: true });
    const capture = native(h, 2);
    h.deps.audioStart.mockImplementationOnce(() => (++capture.calls, Promise.reject(new Error("refused"))));
    const starting = h.engine.start(OPTIONS);
    await vi.advanceTimersByTimeAsync(0);
    await h.engine.stop();
    await h.engine.start(OPTIONS);
    capture.release();
    await starting;
    await vi.advanceTimersByTimeAsync(0);
    expect([capture.on, h.state().status, h.deps.audioStop.mock.calls.length]).toEqual([true, "active", 1]);
  });
});

describe("a failed start", () => {
  it("ends its session record as failed, so it is not offered as a session to review", async () => {
    const h = harness();
    h.deps.audioStart.mockRejectedValueOnce(new Error("no device"));
    await h.engine.start(OPTIONS);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state().status).toBe("error");
    expect(h.sessions.at(-1)).toMatchObject({ status: "failed", endedAt: "2026-01-01T00:00:00.000Z" });
    expect(h.deps.capture.stop).not.toHaveBeenCalled();
    vi.setSystemTime(new Date("2026-01-01T00:05:00Z"));
    await h.engine.stop();
    expect(h.sessions.at(-1)).toMatchObject({ status: "failed", endedAt: "2026-01-01T00:00:00.000Z" });
  });
});

describe("a start that never went active", () => {
  it.each<[string, (h: ReturnType<typeof harness>) => Promise<void>]>([
    ["stopped", (h) => h.engine.stop()],
    ["torn down", (h) => (h.engine.teardown(), Promise.resolve())],
  ])("%s during its capture start is recorded failed", async (_name, end) => {
    const h = harness();
    let release = () => undefined as unknown;
    h.deps.audioStart.mockImplementationOnce(
      () =>
        new Promise<null>((resolve) => {
          release = () => {
            resolve(null);
          };
        }),
    );
    const starting = h.engine.start(OPTIONS);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state().status).toBe("starting");
    await end(h);
    release();
    await starting;
    await vi.advanceTimersByTimeAsync(0);
    expect(h.sessions.at(-1)).toMatchObject({ status: "failed", endedAt: "2026-01-01T00:00:00.000Z" });
  });

  // The watcher as the native side keeps it: on once a start has returned, off once a stop has.
  it.each<[string, (h: ReturnType<typeof harness>) => Promise<void>]>([
    [
      "a refused fall-back",
      async (h) => {
        h.deps.audioStart.mockRejectedValueOnce(new Error("device gone"));
        h.handlers.get(`stt:${String(h.deps.audioStart.mock.calls[0]?.[0])}:stopped`)?.(undefined);
        await vi.advanceTimersByTimeAsync(0);
      },
    ],
    ["a Stop", (h) => h.engine.stop()],
  ])("%s while the screen watch starts leaves no watcher running", async (_name, end) => {
    const h = harness({ sttRealtime: true, watchScreen: true });
    const watcher = { on: false, release: () => undefined as unknown };
    h.deps.screenWatchStart.mockImplementationOnce(
      () =>
        new Promise<null>((resolve) => {
          watcher.release = () => {
            watcher.on = true;
            resolve(null);
          };
        }),
    );
    h.deps.screenWatchStop.mockImplementation(() => {
      watcher.on = false;
      return Promise.resolve(null);
    });
    const starting = h.engine.start(OPTIONS);
    await vi.advanceTimersByTimeAsync(0);
    expect([h.state().status, h.deps.screenWatchStart.mock.calls.length]).toEqual(["starting", 1]);
    await end(h);
    watcher.release();
    await starting;
    await vi.advanceTimersByTimeAsync(0);
    expect(watcher.on).toBe(false);
  });
});
