// The live session's dependencies in the desktop window: the facade, the repositories, the
// stores and the live AI services.

import { repos } from "@/data/entity-repo";
import { api, emitEvent, listenEvent } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { newId, nowIso } from "@/lib/utils";
import { prepareProviders } from "@/ai";
import {
  generateLiveAnswer,
  prepareLiveAnswer,
  prepareEvidence,
  prepareTranscription,
  retrieveEvidenceSafe,
  transcribeChunk,
  triageTurn,
} from "@/live/ai";
import { answerFromScreen as answerFromWatchedScreen } from "@/live/ai/screen-answer";
import { apiLog } from "@/ai/api-log";
import { useCaptureStore } from "@/stores/capture-store";
import { useSettingsStore } from "@/stores/settings-store";
import { hideAssistantWindow } from "@/windows/assistant-window";
import type { LiveSessionDeps } from "./session";

type ScreenAnswer = LiveSessionDeps["answerFromScreen"];

export function desktopLiveDeps(answerFromScreen: ScreenAnswer = answerFromWatchedScreen): LiveSessionDeps {
  const store = () => useSettingsStore.getState();
  return {
    isDesktopShell,
    settings: () => {
      const s = store();
      return {
        hasApiKey: s.hasApiKey,
        accountConnected: s.accountConnected,
        provider: s.provider,
        sttRealtime: s.sttRealtime,
        localWhisper: s.features.localWhisper,
        diarization: s.features.diarization,
        localSttModelId: s.localSttModelId,
        modelStt: s.modelStt,
        accountBaseUrl: s.accountBaseUrl,
        appVersion: s.appVersion,
        watchScreen: s.watchScreen,
        pushToAnswer: s.pushToAnswer,
      };
    },
    answerSettings: () => {
      const s = store();
      return {
        watchScreen: s.watchScreen,
        dualModel: s.dualModel,
        accountConnected: s.accountConnected,
        deepModel: s.deepModel,
        deepReasoningEffort: s.deepReasoningEffort,
      };
    },
    smartTriage: () => store().smartTriage,
    providerReady: () => store().providerReady,
    // From the window's settings store; one read at session start waits for its first load.
    getSetting: async (property) => {
      if (!store().loaded)
        await useSettingsStore
          .getState()
          .refresh()
          .catch(() => undefined);
      return store().read(property);
    },
    getSecret: (key) => api.secrets.get(key),
    audioStart: (runId, source, deviceName, chunkMs, mode, realtime) =>
      api.audio.start(runId, source, deviceName, chunkMs, mode, realtime),
    audioStop: () => api.audio.stop(),
    screenWatchStart: (runId, monitor) => api.screen.watchStart(runId, monitor),
    screenWatchStop: () => api.screen.watchStop(),
    listen: (name, handler) => listenEvent(name, handler),
    emit: (event, payload) => {
      emitEvent(event, payload);
    },
    putLiveSession: (record) => repos.liveSessions.put(record),
    putTranscript: (record, parentId) =>
      repos.transcripts.put(record as Parameters<typeof repos.transcripts.put>[0], { parentId }),
    transcribeChunk,
    prepareTranscription,
    capture: {
      start: (mode, source, consent) => {
        useCaptureStore.getState().start(mode, source, consent, "live");
      },
      setLevel: (level) => {
        useCaptureStore.getState().setLevel(level);
      },
      stop: () => {
        useCaptureStore.getState().stop();
      },
    },
    hideAssistantWindow,
    log: (fields) => {
      apiLog.event(fields);
    },
    debug: (message) => {
      console.debug(message);
    },
    warn: (message) => {
      console.warn(message);
    },
    newId,
    nowIso,
    // Times the engine's intervals (quiet waits, merges, rate windows), never stored: monotonic.
    now: () => performance.now(),
    triageTurn,
    retrieveEvidenceSafe,
    prepareEvidence,
    generateLiveAnswer,
    prepareLiveAnswer,
    answerFromScreen,
    prepareTurn: prepareProviders,
  };
}
