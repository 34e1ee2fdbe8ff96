// A live session for long replays on fake timers: real-time lines go in through `emit`, answers
// stream one delta and finish at once unless `generate` says otherwise; nothing records calls, so
// a long replay's memory and per-turn cost are the engine's own.

import type { LiveSettings } from "@/live/engine/types";
import { createLiveSession, type LiveSessionDeps } from "@/live/engine/session";
import { fakeLiveSessionDeps } from "@/test/live-session-deps";

const nothing = () => undefined;

export function buildLongSession(generate?: LiveSessionDeps["generateLiveAnswer"]) {
  const handlers = new Map<string, (payload: unknown) => void>();
  let runId = "";
  const { deps: base } = fakeLiveSessionDeps();
  const settings: LiveSettings = { ...base.settings(), sttRealtime: true, diarization: true, modelStt: "" };
  const deps: LiveSessionDeps = {
    ...base,
    settings: () => settings,
    audioStart: (id) => {
      runId = id;
      return Promise.resolve(null);
    },
    listen: (name, handler) => {
      handlers.set(name, handler as (payload: unknown) => void);
      return Promise.resolve(() => handlers.delete(name));
    },
    transcribeChunk: () => Promise.resolve({ text: "" }),
    // Plain functions, not mocks: a mock keeps every call for the whole replay.
    capture: { start: nothing, setLevel: nothing, stop: nothing },
    log: nothing,
    debug: nothing,
    warn: nothing,
    generateLiveAnswer:
      generate ??
      ((q, onDelta) => {
        onDelta("Answer ");
        return Promise.resolve({ text: `Answer to ${q}`, grounding: "grounded" });
      }),
  };
  const session = createLiveSession(deps);
  const emit = (payload: unknown) => handlers.get(`stt:${runId}:transcript`)?.(payload);
  return { session, emit };
}

export const OPTIONS = { mode: "consent_meeting", source: "s", audioSource: "system", consentConfirmed: true } as const;

const now = () => process.hrtime.bigint();

/**
 * Two hours of a real-time session: 400 turns of 5 final lines each, 18 s apart, on fake timers
 * (the test installs them). Returns each turn's cost in ns on the real clock.
 */
export async function replayTwoHours(
  emit: (payload: unknown) => void,
  advance: (ms: number) => Promise<unknown>,
): Promise<number[]> {
  const costs: number[] = [];
  let item = 0;
  for (let turn = 0; turn < 400; turn++) {
    const t0 = now();
    for (let line = 0; line < 5; line++) {
      emit({
        text: `Question ${String(turn)} part ${String(line)} about topic ${String(turn * 31 + line)}`,
        itemId: `item-${String(item++)}`,
        final: true,
      });
    }
    await advance(18_000);
    costs.push(Number(now() - t0));
  }
  return costs;
}

/**
 * `turns` scripted questions, each from an idle answer runner: the time (ms, real clock) from
 * the end of the segmenter's quiet time to the answer request, and from a streamed delta to the
 * card's update. A turn whose request or update never came gives NaN.
 */
export async function replayOverhead(
  turns: number,
  advance: (ms: number) => Promise<unknown>,
): Promise<{ toRequest: number[]; toCard: number[] }> {
  // Set by the callbacks below, read after each step.
  const at: { requested: bigint | null; updated: bigint | null } = { requested: null, updated: null };
  let push: ((d: string) => void) | null = null;
  const { session, emit } = buildLongSession((_q, onDelta, options) => {
    at.requested = now();
    push = onDelta;
    // Like the real service: open until aborted.
    return new Promise((_resolve, reject) => {
      options.signal?.addEventListener("abort", () => {
        reject(Object.assign(new Error("aborted"), { name: "AbortError" }));
      });
    });
  });
  await session.start(OPTIONS);
  session.answers.store.subscribe(() => {
    at.updated = now();
  });
  const toRequest: number[] = [];
  const toCard: number[] = [];
  const since = (end: bigint | null, start: bigint) => (end === null ? NaN : Number(end - start) / 1e6);
  for (let turn = 0; turn < turns; turn++) {
    at.requested = null;
    emit({
      text: `Scripted question ${String(turn)} on area ${String(turn * 13)}?`,
      itemId: `i${String(turn)}`,
      final: true,
    });
    await advance(349);
    const quietEnds = now();
    await advance(1);
    toRequest.push(since(at.requested, quietEnds));
    at.updated = null;
    const sent = now();
    (push as ((d: string) => void) | null)?.("delta");
    toCard.push(since(at.updated, sent));
    // Each turn's answer stays open; the next confirmed turn would queue behind it, so stop and
    // start again to measure every turn from an idle runner.
    await session.stop();
    await session.start(OPTIONS);
  }
  await session.stop();
  return { toRequest, toCard };
}
