// Dependencies of a live session for tests: a session that starts without audio, answers
// through a callback the test holds, and reaches other windows through `listen` and `emit`.

import { vi } from "vitest";
import type { LiveAnswerOptions, LiveAnswerResult } from "@/live/ai/live-answer";
import type { LiveSessionDeps } from "@/live/engine/session";
import { readSetting } from "@/settings/settings-keys";

export interface HeldAnswer {
  question: string;
  onDelta: (delta: string) => void;
  options: LiveAnswerOptions;
  resolve: (result: LiveAnswerResult) => void;
  reject: (error: Error) => void;
}

export function fakeLiveSessionDeps(over: Partial<LiveSessionDeps> = {}) {
  let n = 0;
  const answers: HeldAnswer[] = [];
  const deps: LiveSessionDeps = {
    isDesktopShell: () => true,
    settings: () => ({
      hasApiKey: true,
      accountConnected: false,
      provider: "openai",
      sttRealtime: false,
      localWhisper: false,
      diarization: false,
      localSttModelId: "",
      modelStt: "whisper-1",
      accountBaseUrl: "",
      appVersion: "",
      watchScreen: false,
      pushToAnswer: false,
    }),
    answerSettings: () => ({
      watchScreen: false,
      dualModel: false,
      accountConnected: false,
      deepModel: "",
      deepReasoningEffort: "",
    }),
    smartTriage: () => false,
    providerReady: () => true,
    getSetting: (property) => Promise.resolve(readSetting({}, property)),
    getSecret: () => Promise.resolve(null),
    audioStart: () => Promise.resolve(null),
    audioStop: () => Promise.resolve(null),
    screenWatchStart: () => Promise.resolve(null),
    screenWatchStop: () => Promise.resolve(null),
    listen: () => Promise.resolve(() => undefined),
    putLiveSession: () => Promise.resolve(null),
    putTranscript: () => Promise.resolve(null),
    transcribeChunk: (wav) => Promise.resolve({ text: wav }),
    capture: { start: vi.fn(), setLevel: vi.fn(), stop: vi.fn() },
    hideAssistantWindow: () => Promise.resolve(),
    log: vi.fn(),
    debug: vi.fn(),
    warn: vi.fn(),
    newId: () => `id-${String(++n)}`,
    nowIso: () => new Date(Date.now()).toISOString(),
    now: () => Date.now(),
    triageTurn: () => Promise.resolve(null),
    retrieveEvidenceSafe: () => Promise.resolve([]),
    generateLiveAnswer: (question, onDelta, options) =>
      new Promise((resolve, reject) => {
        answers.push({ question, onDelta, options, resolve, reject });
      }),
    answerFromScreen: () => Promise.resolve(""),
    ...over,
  };
  return { deps, answers };
}
