// The deep second answer: after a confirmed answer is in, a stronger model streams a more
// thorough one into the same card. It ends with the session (its abort signal or a newer
// epoch), when its card is cancelled, or at a reset; one that only echoes the question is
// discarded. One that fails or is cut off keeps what came and is marked as failed, and one the
// provider ended early (its length limit, its filter) says so: the card's own answer came
// through, so the session's failure line is left alone.

import { isAbortError } from "@/ai/errors";
import { deepAnswerState } from "@/ai/models";
import type { LiveAnswerOptions, LiveAnswerResult } from "@/live/ai/live-answer";
import { answerFailure } from "./answer-failure";
import { isQuestionEcho } from "./filters";

/** The card fields the deep answer writes. */
export interface DeepCardFields {
  deepStreaming?: boolean;
  deepText?: string;
  /** Set when the deep answer failed, was cut off or was ended early: `deepText` is not all of it. */
  deepWarning?: string;
}

export interface DeepAnswerDeps {
  generateLiveAnswer(
    question: string,
    onDelta: (delta: string) => void,
    options: LiveAnswerOptions,
  ): Promise<LiveAnswerResult>;
  settings(): { dualModel: boolean; accountConnected: boolean; deepModel: string; deepReasoningEffort: string };
  epoch(): number;
  mounted(): boolean;
  sessionSignal(): AbortSignal;
  warn(message: string): void;
}

export interface DeepAnswers {
  /** Starts the deep answer of card `id` when deep mode is on and a deep model is at hand. */
  start(id: string, query: string, base: LiveAnswerOptions): void;
  /** Ends the deep answer of a card that is gone. */
  cancel(id: string): void;
  /** Ends every deep answer (a reset). */
  reset(): void;
}

export function createDeepAnswers(
  deps: DeepAnswerDeps,
  cards: { patchCard: (id: string, patch: DeepCardFields | ((card: DeepCardFields) => DeepCardFields)) => void },
): DeepAnswers {
  const { patchCard } = cards;
  const deepFlight = new Map<string, AbortController>();

  return {
    start(id, query, base) {
      const s = deps.settings();
      if (deepAnswerState(s) !== "on") return;
      const epoch = deps.epoch();
      const controller = new AbortController();
      const session = deps.sessionSignal();
      const onSessionAbort = () => {
        controller.abort();
      };
      session.addEventListener("abort", onSessionAbort, { once: true });
      deepFlight.set(id, controller);
      patchCard(id, { deepStreaming: true });
      const live = () => epoch === deps.epoch() && deps.mounted();
      void deps
        .generateLiveAnswer(
          query,
          (delta) => {
            if (live() && !controller.signal.aborted) patchCard(id, (c) => ({ deepText: (c.deepText ?? "") + delta }));
          },
          {
            ...base,
            signal: controller.signal,
            model: s.deepModel,
            deep: true,
            reasoningEffort: s.deepReasoningEffort,
          },
        )
        .then(
          // An answer the provider ended early says how; its grounding is the card's already.
          (result) => result.ending,
          (error: unknown) =>
            controller.signal.aborted || isAbortError(error)
              ? undefined
              : answerFailure(error, s.accountConnected).warning,
        )
        .then((mark) => {
          session.removeEventListener("abort", onSessionAbort);
          if (deepFlight.get(id) === controller) deepFlight.delete(id);
          patchCard(id, (c) => {
            const echoed = isQuestionEcho(c.deepText ?? "", query);
            if (echoed && (c.deepText ?? "") !== "") deps.warn("[live] deep answer echoed the question — discarding");
            return {
              deepStreaming: false,
              ...(echoed ? { deepText: "" } : {}),
              ...(mark !== undefined && live() ? { deepWarning: mark } : {}),
            };
          });
        });
    },
    cancel(id) {
      deepFlight.get(id)?.abort();
      deepFlight.delete(id);
    },
    reset() {
      for (const c of deepFlight.values()) c.abort();
      deepFlight.clear();
    },
  };
}
