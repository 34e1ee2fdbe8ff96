// The one live session of the main window, kept above the pages so a running session survives
// navigation. Pages read it through useLiveSessionContext.

import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useStore, type StoreApi } from "zustand";
import { useShallow } from "zustand/react/shallow";
import type { CopilotCard } from "@/live/engine/answers";
import { LIVE_STATE_FIELDS } from "@/live/engine/engine";
import type { LiveStartOptions, LiveState } from "@/live/engine/types";
import { desktopLiveDeps } from "@/live/engine/real-deps";
import { createLiveSession, type LiveDraft, type LiveSession, type LiveSessionDeps } from "@/live/engine/session";
import { pickFields } from "@/lib/utils";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { useSettingsStore } from "@/stores/settings-store";

export interface LiveSessionContext extends LiveState {
  suggestions: CopilotCard[];
  pushToAnswer: boolean;
  pendingQuestion: string;
  draft: LiveDraft | null;
  start: (options: LiveStartOptions) => Promise<void>;
  stop: () => Promise<void>;
  ask: (text: string) => void;
  recordScanTurn: (text: string) => void;
  upsertScanCard: (id: string, text: string, streaming: boolean) => void;
  answerNow: () => void;
  /** Starts the capture again after it ended on its own; the session goes on. */
  restartCapture: () => void;
}

const FIELDS_BUT_LEVEL = LIVE_STATE_FIELDS.filter((f): f is Exclude<keyof LiveState, "level"> => f !== "level");

const withoutLevel = (state: LiveState): Omit<LiveState, "level"> => pickFields(state, FIELDS_BUT_LEVEL);

/**
 * Creates the session for the provider's life and publishes its state to React. The level
 * changes with every level event (five times a second): it is read from the session when
 * asked for, and followed through `useLiveLevel`, so a level event re-renders only what shows
 * the level, not every page that reads the session.
 */
function useLiveSession(makeDeps: () => LiveSessionDeps) {
  const [session] = useState<LiveSession>(() => createLiveSession(makeDeps()));
  const state = useStore(session.engine.store, useShallow(withoutLevel));
  const suggestions = useStore(session.answers.store, (s) => s.suggestions);
  const draft = useStore(session.push, (s) => s.draft);
  const pushToAnswer = useSettingsStore((s) => s.pushToAnswer);

  useEffect(() => {
    session.setPushToAnswer(pushToAnswer);
  }, [session, pushToAnswer]);

  // Followed at each change of the engine, not after a render, so no CV import can slip in
  // between the page's start and the engine's own status. A session that ends (a Stop, a
  // failure) ends the page's start with it, though the start's native call may answer later.
  useEffect(() => {
    let running = false;
    const follow = ({ status }: LiveState) => {
      const activity = useLiveActivityStore.getState();
      const now = status === "starting" || status === "active";
      activity.setSession(now);
      if (running && !now) activity.setStarting(false);
      running = now;
    };
    follow(session.engine.store.getState());
    return session.engine.store.subscribe(follow);
  }, [session]);

  useEffect(
    () => () => {
      session.dispose();
      useLiveActivityStore.getState().setSession(false);
    },
    [session],
  );

  // The operations keep their identity for the session's life, so parts of a page that take
  // only operations need not render again when the state changes.
  const operations = useMemo(
    () => ({
      start: (options: LiveStartOptions) => session.start(options),
      stop: () => session.stop(),
      ask: (text: string) => {
        session.ask(text);
      },
      recordScanTurn: (text: string) => {
        session.recordScanTurn(text);
      },
      upsertScanCard: (id: string, text: string, streaming: boolean) => {
        session.upsertScanCard(id, text, streaming);
      },
      answerNow: () => {
        session.answerNow();
      },
      restartCapture: () => {
        void session.restartCapture();
      },
    }),
    [session],
  );

  const value = useMemo<LiveSessionContext>(
    () => ({
      ...state,
      get level() {
        return session.engine.store.getState().level;
      },
      suggestions,
      draft,
      pushToAnswer,
      ...operations,
    }),
    [state, suggestions, draft, pushToAnswer, session, operations],
  );
  return { value, store: session.engine.store };
}

const LiveContext = createContext<LiveSessionContext | null>(null);
const LevelContext = createContext<StoreApi<LiveState> | null>(null);

export function LiveSessionProvider({ children, makeDeps }: { children: ReactNode; makeDeps?: () => LiveSessionDeps }) {
  const { value, store } = useLiveSession(makeDeps ?? desktopLiveDeps);
  return (
    <LevelContext.Provider value={store}>
      <LiveContext.Provider value={value}>{children}</LiveContext.Provider>
    </LevelContext.Provider>
  );
}

/** The session's audio level, re-rendering its caller at each level event. */
export function useLiveLevel(): number {
  const store = useContext(LevelContext);
  if (store === null) throw new Error("useLiveLevel must be used within <LiveSessionProvider>");
  return useStore(store, (s) => s.level);
}

export function useLiveSessionContext(): LiveSessionContext {
  const value = useContext(LiveContext);
  if (value === null) throw new Error("useLiveSessionContext must be used within <LiveSessionProvider>");
  return value;
}

/**
 * Hands scans seen before the session existed to it. Rendered inside the provider, so by its
 * first render the session listens for scans itself: later events reach it directly.
 */
export function ScanHandOver({ early }: { early: { close(): { id: string; text: string; streaming: boolean }[] } }) {
  const live = useLiveSessionContext();
  const [pending] = useState(() => early.close());
  const [{ upsertScanCard, recordScanTurn }] = useState(() => live);
  useEffect(() => {
    for (const scan of pending) {
      upsertScanCard(scan.id, scan.text, scan.streaming);
      if (!scan.streaming) recordScanTurn(scan.text);
    }
  }, [pending, upsertScanCard, recordScanTurn]);
  return null;
}
