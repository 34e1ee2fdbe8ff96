// One live session object for the whole window: the capture engine, triage and the answer
// queue wired together, plus push-to-answer (a debounced draft shown on request).

import { createStore, type StoreApi } from "zustand/vanilla";
import type { Emit } from "@/lib/api";
import { createSubscriptions } from "@/lib/subscriptions";
import { answerFailure } from "./answer-failure";
import { createAnswers, type AnswerDeps, type Answers, type CopilotCard } from "./answers";
import { pickFields } from "@/lib/utils";
import { attachCopilotPublisher, COPILOT_ENGINE_FIELDS } from "./copilot-publisher";
import { createLiveEngine, type LiveEngine } from "./engine";
import type { LiveEngineDeps, LiveStartOptions } from "./types";
import { createTriage, type Triage, type TriageDeps } from "./turn-triage";

export interface LiveDraft {
  text: string;
  streaming: boolean;
  grounding?: string;
  warning?: string;
  /** The provider's filter (or the model's refusal) stopped the draft. */
  stopped?: string;
  /** The draft failed or was cut off: its text (if any) is not a whole answer. */
  failure?: string;
}

export type LiveSessionDeps = Omit<LiveEngineDeps, "onTurn" | "onPendingQuestion" | "onQuietTime"> &
  Pick<TriageDeps, "triageTurn" | "smartTriage" | "providerReady" | "prepareEvidence"> &
  Pick<
    AnswerDeps,
    "generateLiveAnswer" | "prepareLiveAnswer" | "answerFromScreen" | "retrieveEvidenceSafe" | "warn"
  > & {
    answerSettings: AnswerDeps["settings"];
    /** Fire-and-forget broadcast to every window; without it the overlay gets no updates. */
    emit?: Emit<void>;
    /**
     * Starts the reads a turn's requests need (provider keys, router model) while the
     * segmenter waits out its quiet time, so they need not wait for them after it.
     */
    prepareTurn?: () => void;
  };

const DRAFT_DEBOUNCE_MS = 1100;

export interface LiveSession {
  readonly engine: LiveEngine;
  readonly answers: Answers;
  readonly triage: Triage;
  readonly push: StoreApi<{ pushToAnswer: boolean; draft: LiveDraft | null }>;
  start(options: LiveStartOptions): Promise<void>;
  stop(): Promise<void>;
  ask(text: string): void;
  answerNow(): void;
  upsertScanCard(id: string, text: string, streaming: boolean): void;
  recordScanTurn(text: string): void;
  /** Starts the capture again after it ended on its own (from either window). */
  restartCapture(): Promise<void>;
  /** Follows the push-to-answer setting; called once at start-up and on every change. */
  setPushToAnswer(on: boolean): void;
  /** Provider teardown. */
  dispose(): void;
}

export function createLiveSession(deps: LiveSessionDeps): LiveSession {
  const push = createStore<{ pushToAnswer: boolean; draft: LiveDraft | null }>(() => ({
    pushToAnswer: false,
    draft: null,
  }));
  let draftTimer: ReturnType<typeof setTimeout> | null = null;
  let draftController: AbortController | null = null;
  let draftText = "";
  let draftQuestion = "";
  let draftFinished = false;
  let draftGrounding: string | undefined;
  let draftWarning: string | undefined;
  let draftStopped: string | undefined;
  // The failure line a failed draft showed, and the answer asked for in its place: the answer
  // (or a later draft) that replaces the failed one takes the line away with it.
  let draftLine: number | null = null;
  let replacing: { id: string; line: number } | null = null;
  const draftReplaced = (line: number) => {
    engine.clearError(line);
    draftLine = null;
  };

  // The engine's callbacks reach triage and the draft, which read the engine back; they run
  // only after start, when everything below exists.
  const engine = createLiveEngine({
    ...deps,
    onTurn: (text) => void triage.handleTurn(text),
    onPendingQuestion: () => {
      scheduleDraft();
    },
    onQuietTime: (text, ms) => {
      deps.prepareTurn?.();
      triage.prepareTurn(text, ms);
    },
  });
  const publishDraft = (draft: LiveDraft | null) => {
    if (engine.mounted) push.setState({ draft });
  };

  const answers = createAnswers({
    ...deps,
    settings: deps.answerSettings,
    context: () => engine.context,
    epoch: () => engine.epoch,
    mounted: () => engine.mounted,
    sessionSignal: () => engine.signal,
    setError: (m) => {
      engine.setError(m);
    },
    answered: (id) => {
      engine.answered();
      if (replacing?.id !== id) return;
      draftReplaced(replacing.line);
      replacing = null;
    },
    setLastAnswer: (t) => {
      engine.setLastAnswer(t);
    },
    clearConfirmTimer: (id) => {
      triage.clearConfirmTimer(id);
    },
  });

  const triage: Triage = createTriage({
    ...deps,
    answers,
    pushToAnswer: () => push.getState().pushToAnswer,
    profileId: () => engine.context?.profileId,
    epoch: () => engine.epoch,
    mounted: () => engine.mounted,
    signal: () => engine.signal,
    setError: (m) => {
      engine.setError(m);
    },
  });

  engine.onReset(() => {
    answers.reset(false);
    triage.reset();
  });

  const clearPending = () => {
    if (draftTimer !== null) clearTimeout(draftTimer);
    draftTimer = null;
    draftController?.abort();
    draftController = null;
    draftText = "";
    draftQuestion = "";
    draftFinished = false;
    engine.store.setState({ pendingQuestion: "" });
    publishDraft(null);
  };

  const prepareDraft = async (raw: string) => {
    const text = raw.trim();
    if (!text || !engine.running) return;
    const epoch = engine.epoch;
    draftFinished = false;
    draftQuestion = text;
    draftController?.abort();
    const controller = new AbortController();
    draftController = controller;
    draftText = "";
    publishDraft({ text: "", streaming: true });
    const stale = () => controller.signal.aborted || epoch !== engine.epoch || !engine.mounted;
    const ctx = engine.context;
    const forced = ctx?.language && ctx.language !== "auto" ? ctx.language : undefined;
    try {
      const result = await deps.generateLiveAnswer(
        text,
        (delta) => {
          if (stale()) return;
          draftText += delta;
          publishDraft({ text: draftText, streaming: true });
        },
        {
          signal: controller.signal,
          priorTurns: answers.priorTurns(),
          ...(ctx?.profileId ? { profileId: ctx.profileId } : {}),
          ...(ctx?.roleContext ? { roleContext: ctx.roleContext } : {}),
          ...(ctx?.instruction ? { instruction: ctx.instruction } : {}),
          ...(ctx ? { threshold: ctx.threshold } : {}),
          ...(forced ? { forcedLanguage: forced } : {}),
        },
      );
      if (stale()) return;
      engine.answered();
      if (draftLine !== null) draftReplaced(draftLine);
      draftText = result.text || draftText;
      draftFinished = true;
      draftQuestion = text;
      draftGrounding = result.grounding;
      draftWarning = result.warning;
      draftStopped = result.stopped;
      publishDraft({
        text: draftText,
        streaming: false,
        grounding: result.grounding,
        ...(result.warning !== undefined ? { warning: result.warning } : {}),
        ...(result.stopped !== undefined ? { stopped: result.stopped } : {}),
      });
    } catch (error) {
      if (controller.signal.aborted || stale()) return;
      const failure = answerFailure(error, deps.answerSettings().accountConnected);
      draftLine = engine.setError(failure.line);
      publishDraft({ text: draftText, streaming: false, failure: failure.warning });
    }
  };

  const scheduleDraft = () => {
    if (draftTimer !== null) clearTimeout(draftTimer);
    draftTimer = setTimeout(() => {
      draftTimer = null;
      void prepareDraft(engine.store.getState().pendingQuestion);
    }, DRAFT_DEBOUNCE_MS);
  };

  const answerNow = () => {
    if (!push.getState().pushToAnswer) return;
    const pending = engine.store.getState().pendingQuestion.trim();
    const caption = engine.takeCaption();
    const full = `${pending} ${caption}`.replace(/\s+/g, " ").trim();
    if (!full) return;
    if (draftFinished && draftQuestion.trim() === pending && draftText.trim() !== "" && full === pending) {
      answers.cancelUnconfirmed();
      const id = deps.newId();
      answers.addConfirmedId(id);
      engine.setLastAnswer(draftText);
      const card: CopilotCard = {
        id,
        question: full,
        text: draftText,
        streaming: false,
        deepStreaming: false,
        at: deps.nowIso(),
        confirmed: true,
        ...(draftGrounding !== undefined ? { grounding: draftGrounding } : {}),
        ...(draftWarning !== undefined ? { warning: draftWarning } : {}),
        ...(draftStopped !== undefined ? { stopped: draftStopped } : {}),
      };
      answers.addFinishedCard(card);
      answers.rememberTurn(full, draftText);
    } else {
      const id = answers.answerConfirmed(full);
      if (id !== null && draftLine !== null) replacing = { id, line: draftLine };
    }
    clearPending();
  };

  // "answer:now" (the hotkey) answers for the life of the session object.
  const subscriptions = createSubscriptions();
  if (deps.isDesktopShell()) {
    void subscriptions.add(
      deps.listen("answer:now", () => {
        answerNow();
      }),
    );
  }

  // The overlay's mirror of the session and its requests back.
  const emitToWindows = deps.emit;
  const detachCopilot =
    emitToWindows === undefined
      ? () => undefined
      : attachCopilotPublisher({
          isDesktopShell: deps.isDesktopShell,
          emit: emitToWindows,
          listen: deps.listen,
          read: () => ({
            ...pickFields(engine.store.getState(), COPILOT_ENGINE_FIELDS),
            ...pickFields(push.getState(), ["pushToAnswer", "draft"]),
            suggestions: answers.store.getState().suggestions,
          }),
          subscribe: (onChange) => {
            const offs = [
              engine.store.subscribe(onChange),
              answers.store.subscribe(onChange),
              push.subscribe(onChange),
            ];
            return () => {
              for (const off of offs) off();
            };
          },
          upsertScanCard: (id, text, streaming) => {
            answers.upsertScanCard(id, text, streaming);
          },
          recordScanTurn: (text) => {
            answers.recordScanTurn(text);
          },
          restartCapture: () => {
            void engine.restartCapture();
          },
        });

  return {
    engine,
    answers,
    triage,
    push,
    async start(options) {
      clearPending();
      answers.reset(true);
      triage.reset();
      await engine.start(options);
    },
    async stop() {
      clearPending();
      await engine.stop();
    },
    ask: (text) => {
      answers.ask(text);
    },
    answerNow,
    upsertScanCard: (id, text, streaming) => {
      answers.upsertScanCard(id, text, streaming);
    },
    recordScanTurn: (text) => {
      answers.recordScanTurn(text);
    },
    restartCapture: () => engine.restartCapture(),
    setPushToAnswer(on) {
      push.setState({ pushToAnswer: on });
      clearPending();
      if (on) {
        triage.forgetTentative();
        answers.cancelUnconfirmed();
      }
    },
    dispose() {
      subscriptions.close();
      detachCopilot();
      clearPending();
      engine.teardown();
    },
  };
}
