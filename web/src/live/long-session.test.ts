// A two-hour session replayed on fake timers: the engine's state stays bounded and a turn costs
// no more at the end than at the start.

import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { LiveSettings } from "./engine";
import { createLiveSession, type LiveSessionDeps } from "./session";

beforeEach(() => {
  // The real high-resolution clock stays, to measure the engine's own cost.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
});
afterEach(() => {
  vi.useRealTimers();
});

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)] ?? 0;
};

function build(generate?: LiveSessionDeps["generateLiveAnswer"]) {
  const handlers = new Map<string, (payload: unknown) => void>();
  let n = 0;
  const settings: LiveSettings = {
    hasApiKey: true,
    accountConnected: false,
    provider: "openai",
    sttRealtime: true,
    localWhisper: false,
    diarization: true,
    localSttModelId: "",
    modelStt: "",
    accountBaseUrl: "",
    appVersion: "",
    watchScreen: false,
    pushToAnswer: false,
  };
  let runId = "";
  const deps: LiveSessionDeps = {
    isDesktopApp: () => true,
    settings: () => settings,
    answerSettings: () => ({ watchScreen: false, dualModel: false, accountConnected: false, deepModel: "", deepReasoningEffort: "" }),
    smartTriage: () => false,
    providerReady: () => true,
    getSetting: () => Promise.resolve(null),
    getSecret: () => Promise.resolve(null),
    audioStart: (id) => {
      runId = id;
      return Promise.resolve(null);
    },
    audioStop: () => Promise.resolve(null),
    screenWatchStart: () => Promise.resolve(null),
    screenWatchStop: () => Promise.resolve(null),
    listen: (name, handler) => {
      handlers.set(name, handler as (payload: unknown) => void);
      return Promise.resolve(() => handlers.delete(name));
    },
    putLiveSession: () => Promise.resolve(null),
    putTranscript: () => Promise.resolve(null),
    transcribeChunk: () => Promise.resolve({ text: "" }),
    capture: { start: () => undefined, setLevel: () => undefined, stop: () => undefined },
    hideAssistantWindow: () => Promise.resolve(),
    log: () => undefined,
    debug: () => undefined,
    warn: () => undefined,
    newId: () => `id-${String(++n)}`,
    nowIso: () => new Date(Date.now()).toISOString(),
    now: () => Date.now(),
    triageTurn: () => Promise.resolve(null),
    retrieveEvidenceSafe: () => Promise.resolve([]),
    generateLiveAnswer:
      generate ??
      ((q, onDelta) => {
        onDelta("Answer ");
        return Promise.resolve({ text: `Answer to ${q}`, grounding: "grounded" });
      }),
    answerFromScreen: () => Promise.resolve(""),
  };
  const session = createLiveSession(deps);
  const emit = (payload: unknown) => handlers.get(`stt:${runId}:transcript`)?.(payload);
  return { session, emit };
}

const OPTIONS = { mode: "consent_meeting", source: "s", audioSource: "system", consentConfirmed: true } as const;

it("2,000 lines and 400 turns keep segments, cards and id sets bounded at a flat per-turn cost", async () => {
  const { session, emit } = build();
  await session.start(OPTIONS);
  const costs: number[] = [];
  let item = 0;
  for (let turn = 0; turn < 400; turn++) {
    const t0 = process.hrtime.bigint();
    for (let line = 0; line < 5; line++) {
      emit({ text: `Question ${String(turn)} part ${String(line)} about topic ${String(turn * 31 + line)}`, itemId: `item-${String(item++)}`, final: true });
    }
    await vi.advanceTimersByTimeAsync(18_000);
    costs.push(Number(process.hrtime.bigint() - t0));
  }
  const state = session.engine.store.getState();
  expect(state.segments.length).toBe(200);
  expect(session.answers.store.getState().suggestions.length).toBe(12);
  expect(session.answers.priorTurns().length).toBe(4);
  const first = median(costs.slice(0, 100));
  const last = median(costs.slice(-100));
  console.info(`[bench] per-turn median: first 100 ${String(first / 1e3)} µs, last 100 ${String(last / 1e3)} µs`);
  // Measured 0.8-1.5 on a shared machine; a cost that grew with the session would be about
  // seven times higher at the end (the last 100 turns come after 300 others), so 4 leaves room
  // for a loaded machine without hiding growth.
  expect(last / first).toBeLessThanOrEqual(4);
  await session.stop();
});

it("engine overhead: quiet time's end to the answer request, and a delta to the card's text", async () => {
  let requested = 0n;
  let push: ((d: string) => void) | null = null;
  const { session, emit } = build((_q, onDelta, options) => {
    requested = process.hrtime.bigint();
    push = onDelta;
    // Like the real service: open until aborted.
    return new Promise((_resolve, reject) => {
      options.signal?.addEventListener("abort", () => {
        reject(Object.assign(new Error("aborted"), { name: "AbortError" }));
      });
    });
  });
  await session.start(OPTIONS);
  const toRequest: number[] = [];
  const toCard: number[] = [];
  let updated = 0n;
  session.answers.store.subscribe(() => {
    updated = process.hrtime.bigint();
  });
  for (let turn = 0; turn < 200; turn++) {
    emit({ text: `Scripted question ${String(turn)} on area ${String(turn * 13)}?`, itemId: `i${String(turn)}`, final: true });
    await vi.advanceTimersByTimeAsync(349);
    const quietEnds = process.hrtime.bigint();
    await vi.advanceTimersByTimeAsync(1);
    toRequest.push(Number(requested - quietEnds) / 1e6);
    const sent = process.hrtime.bigint();
    (push as ((d: string) => void) | null)?.("delta");
    toCard.push(Number(updated - sent) / 1e6);
    // Each turn's answer stays open; the next confirmed turn is queued behind it, so stop and
    // start again to measure every turn from an idle runner.
    await session.stop();
    await session.start(OPTIONS);
  }
  const a = median(toRequest);
  const b = median(toCard);
  console.info(`[bench] median ms: quiet end → answer request ${a.toFixed(3)}, delta → card ${b.toFixed(3)}`);
  expect(a).toBeLessThanOrEqual(20);
  expect(b).toBeLessThanOrEqual(20);
  expect(Math.min(...toRequest)).toBeGreaterThan(0);
});
