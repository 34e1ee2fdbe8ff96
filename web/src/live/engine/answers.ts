// The answer queue: at most three waiting answers, one runner that shows each as a card and
// streams into it (from the watched screen or from the evidence). It composes the deep second
// answer and the conversation memory of confirmed answers.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { RetrievalHit } from "@/ai";
import type { LiveAnswerOptions, LiveAnswerResult, PriorTurn } from "@/live/ai/live-answer";
import type { TriageKind } from "@/live/ai/triage-schema";
import type { SessionContext } from "./context";
import type { LogFields } from "./types";
import { createConversationMemory } from "./conversation-memory";
import { createDeepAnswers } from "./deep-answer";
import { answerFailure } from "./answer-failure";
import type { QueuedAnswer, TriageAnswers } from "./turn-triage";

export interface CopilotCard {
  id: string;
  question: string;
  text: string;
  streaming: boolean;
  deepStreaming?: boolean;
  at: string;
  confirmed: boolean;
  grounding?: string;
  warning?: string;
  /** The provider's filter (or the model's refusal) stopped the answer: shown on a line of its own. */
  stopped?: string;
  source?: "scan";
  deepText?: string;
  deepWarning?: string;
}

export interface PendingAnswer extends QueuedAnswer {
  lang?: string;
  kind?: TriageKind;
}

export interface AnswerSettings {
  watchScreen: boolean;
  dualModel: boolean;
  accountConnected: boolean;
  deepModel: string;
  deepReasoningEffort: string;
}

export interface AnswerDeps {
  generateLiveAnswer(
    question: string,
    onDelta: (delta: string) => void,
    options: LiveAnswerOptions,
  ): Promise<LiveAnswerResult>;
  answerFromScreen(options: {
    question: string;
    priorTurns: PriorTurn[];
    includePrevious: boolean;
    signal: AbortSignal;
    onDelta: (delta: string) => void;
  }): Promise<string>;
  retrieveEvidenceSafe(question: string, k: number, profileId?: string): Promise<RetrievalHit[]>;
  /** Starts the answer's other reads while its evidence is still being fetched. */
  prepareLiveAnswer?(profileId?: string): void;
  settings(): AnswerSettings;
  context(): SessionContext | null;
  epoch(): number;
  mounted(): boolean;
  sessionSignal(): AbortSignal;
  setError(message: string): void;
  /** The answer of item `id` came through (the road to the provider works again). */
  answered(id: string): void;
  setLastAnswer(text: string): void;
  log(fields: LogFields): void;
  warn(message: string): void;
  /** Cancels the confirm timer triage keeps for a tentative answer. */
  clearConfirmTimer(id: string): void;
  newId(): string;
  nowIso(): string;
}

const SCAN_QUESTION = "Problem on my screen (scanned)";
const QUEUE_LIMIT = 3;
const CARD_LIMIT = 12;
const EVIDENCE_WAIT_MS = 1500;

export interface Answers extends TriageAnswers {
  readonly store: StoreApi<{ suggestions: CopilotCard[] }>;
  ask(text: string): void;
  upsertScanCard(id: string, text: string, streaming: boolean): void;
  recordScanTurn(text: string): void;
  rememberTurn(question: string, answer: string): void;
  priorTurns(): PriorTurn[];
  /**
   * A reset: the queue, in-flight answers and confirmed ids are forgotten and the runner is let
   * go. A new session also forgets the conversation memory and the remembered ids, and clears
   * the cards.
   */
  reset(newSession: boolean): void;
  /** Publishes a finished card at the front (push-to-answer's ready draft). */
  addFinishedCard(card: CopilotCard): void;
  addConfirmedId(id: string): void;
  /** Answers `text` as a confirmed card; its id, or null for a blank text. */
  answerConfirmed(text: string, lang?: string, kind?: TriageKind): string | null;
}

const abortError = (e: unknown) => e instanceof Error && e.name === "AbortError";
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function languageOf(ctx: SessionContext | null): string | undefined {
  const lang = ctx?.language;
  return !lang || lang === "auto" ? undefined : lang;
}

export function createAnswers(deps: AnswerDeps): Answers {
  const store = createStore<{ suggestions: CopilotCard[] }>(() => ({ suggestions: [] }));
  let queue: PendingAnswer[] = [];
  // The active runner's number (0: none). A reset lets go of a runner still inside an aborted
  // answer, so the next question need not wait for it; that runner then ends without touching
  // the flag of the one after it.
  let runner = 0;
  let runners = 0;
  const inFlight = new Map<string, AbortController>();
  let confirmed = new Set<string>();
  // The failure lines of tentative answers that failed: shown once such a card is confirmed.
  const failedLines = new Map<string, string>();
  const memory = createConversationMemory(deps);

  const cards = () => store.getState().suggestions;
  const publish = (next: CopilotCard[]) => {
    if (deps.mounted()) store.setState({ suggestions: next });
  };
  const patchCard = (id: string, patch: Partial<CopilotCard> | ((c: CopilotCard) => Partial<CopilotCard>)) => {
    publish(cards().map((c) => (c.id === id ? { ...c, ...(typeof patch === "function" ? patch(c) : patch) } : c)));
  };
  const addCard = (card: CopilotCard) => {
    publish([card, ...cards()].slice(0, CARD_LIMIT));
  };
  const isConfirmed = (item: PendingAnswer) =>
    item.confirmed || confirmed.has(item.id) || cards().find((c) => c.id === item.id)?.confirmed === true;

  const deep = createDeepAnswers(deps, { patchCard });

  const cancelAnswer = (id: string) => {
    deps.clearConfirmTimer(id);
    inFlight.get(id)?.abort();
    inFlight.delete(id);
    // A cancelled card's deep answer would spend tokens for a card that is gone.
    deep.cancel(id);
    confirmed.delete(id);
    failedLines.delete(id);
    queue = queue.filter((q) => q.id !== id);
    publish(cards().filter((c) => c.id !== id));
  };

  const cancelUnconfirmed = () => {
    for (const [id, controller] of inFlight) {
      if (!confirmed.has(id)) {
        controller.abort();
        inFlight.delete(id);
      }
    }
    queue = queue.filter((q) => q.confirmed || confirmed.has(q.id));
    failedLines.clear();
    publish(cards().filter((c) => c.confirmed));
  };

  const options = (item: PendingAnswer, evidence: RetrievalHit[], signal: AbortSignal, prior: PriorTurn[]) => {
    const ctx = deps.context();
    const o: LiveAnswerOptions = { signal, preRetrieved: evidence, priorTurns: prior };
    if (item.lang) o.answerLang = item.lang;
    if (item.kind) o.kind = item.kind;
    if (ctx?.profileId) o.profileId = ctx.profileId;
    if (ctx?.roleContext) o.roleContext = ctx.roleContext;
    if (ctx?.instruction) o.instruction = ctx.instruction;
    if (ctx) o.threshold = ctx.threshold;
    const forced = languageOf(ctx);
    if (forced) o.forcedLanguage = forced;
    return o;
  };

  const prepareAnswer = () => {
    // The screen-aware answer, when on, goes first and mostly needs none of them.
    if (deps.settings().watchScreen) return;
    const profileId = deps.context()?.profileId;
    deps.prepareLiveAnswer?.(profileId === "" ? undefined : (profileId ?? undefined));
  };

  const runOne = async (item: PendingAnswer, epoch: number) => {
    const controller = new AbortController();
    inFlight.set(item.id, controller);
    const prior = memory.priorTurns();
    addCard({
      id: item.id,
      question: item.query,
      text: "",
      streaming: true,
      deepStreaming: false,
      at: deps.nowIso(),
      confirmed: item.confirmed || confirmed.has(item.id),
    });
    const stale = () => controller.signal.aborted || epoch !== deps.epoch() || !deps.mounted();
    const end = () => {
      patchCard(item.id, { streaming: false });
    };
    const append = (delta: string) => {
      if (!stale()) patchCard(item.id, (c) => ({ text: c.text + delta }));
    };
    try {
      prepareAnswer();
      // The wait ends early when the answer is aborted: a reset must not leave it waiting.
      const evidence = await new Promise<RetrievalHit[]>((resolve) => {
        const done = (hits: RetrievalHit[]) => {
          clearTimeout(timer);
          controller.signal.removeEventListener("abort", onAbort);
          resolve(hits);
        };
        const onAbort = () => {
          done([]);
        };
        const timer = setTimeout(onAbort, EVIDENCE_WAIT_MS);
        controller.signal.addEventListener("abort", onAbort, { once: true });
        item.evidence.then(done, onAbort);
      });
      if (stale()) {
        end();
        return;
      }
      if (deps.settings().watchScreen) {
        try {
          const result = await deps.answerFromScreen({
            question: item.query,
            priorTurns: prior,
            includePrevious: true,
            signal: controller.signal,
            onDelta: append,
          });
          if (stale()) {
            end();
            return;
          }
          if (result.trim() !== "") {
            end();
            deps.answered(item.id);
            deps.setLastAnswer(result);
            if (isConfirmed(item)) memory.rememberOnce(item.id, item.query, result);
            return;
          }
        } catch (e) {
          if (stale()) {
            end();
            return;
          }
          deps.log({
            category: "screen",
            label: "Screen-aware answer failed, falling back",
            response: message(e),
            status: "error",
          });
        }
        // The standard answer replaces whatever part of the screen answer came before it failed.
        patchCard(item.id, { text: "" });
      }
      const base = options(item, evidence, controller.signal, prior);
      const result = await deps.generateLiveAnswer(item.query, append, base);
      if (stale()) {
        end();
        return;
      }
      deps.answered(item.id);
      let text = "";
      patchCard(item.id, (c) => {
        text = result.text || c.text;
        return {
          text,
          grounding: result.grounding,
          streaming: false,
          ...(result.warning !== undefined ? { warning: result.warning } : {}),
          ...(result.stopped !== undefined ? { stopped: result.stopped } : {}),
        };
      });
      if (isConfirmed(item)) {
        memory.rememberOnce(item.id, item.query, text);
        deep.start(item.id, item.query, base);
      }
    } catch (e) {
      if (controller.signal.aborted || abortError(e)) {
        end();
        return;
      }
      const failure = answerFailure(e, deps.settings().accountConnected);
      if (isConfirmed(item)) deps.setError(failure.line);
      else failedLines.set(item.id, failure.line);
      patchCard(item.id, { streaming: false, warning: failure.warning });
    } finally {
      if (inFlight.get(item.id) === controller) inFlight.delete(item.id);
    }
  };

  const runAnswerQueue = async () => {
    if (runner !== 0) return;
    const self = ++runners;
    runner = self;
    const epoch = deps.epoch();
    try {
      while (queue.length > 0 && epoch === deps.epoch()) {
        const item = queue.shift();
        if (item) await runOne(item, epoch);
      }
    } finally {
      if (runner === self) {
        runner = 0;
        // Questions queued under a newer epoch while this runner finished an older one.
        if (queue.length > 0) void runAnswerQueue();
      }
    }
  };

  const enqueueAnswer = (raw: PendingAnswer) => {
    const query = raw.query.trim();
    if (!query) return;
    queue.push({ ...raw, query });
    while (queue.length > QUEUE_LIMIT) {
      const unconfirmed = [...queue].reverse().find((q) => !q.confirmed && !confirmed.has(q.id));
      const victim = unconfirmed ?? queue[queue.length - 1];
      if (!victim) break;
      queue = queue.filter((q) => q !== victim);
      cancelAnswer(victim.id);
    }
    void runAnswerQueue();
  };

  const addConfirmedId = (id: string) => {
    if (confirmed.size > 256) confirmed = new Set([...confirmed].slice(-128));
    confirmed.add(id);
  };

  const answerConfirmed = (raw: string, lang?: string, kind?: TriageKind) => {
    const text = raw.trim();
    if (!text) return null;
    cancelUnconfirmed();
    const id = deps.newId();
    addConfirmedId(id);
    const profileId = deps.context()?.profileId ?? undefined;
    enqueueAnswer({
      id,
      query: text,
      ...(lang ? { lang } : {}),
      ...(kind ? { kind } : {}),
      evidence: deps.retrieveEvidenceSafe(text, 6, profileId),
      confirmed: true,
    });
    return id;
  };

  const confirmAnswer = (id: string) => {
    deps.clearConfirmTimer(id);
    if (confirmed.size > 256) confirmed = new Set();
    confirmed.add(id);
    if (!deps.mounted()) return;
    patchCard(id, { confirmed: true });
    const failed = failedLines.get(id);
    if (failed !== undefined) {
      failedLines.delete(id);
      deps.setError(failed);
    }
    const card = cards().find((c) => c.id === id);
    if (card && !card.streaming && card.text) memory.rememberOnce(id, card.question, card.text);
  };

  return {
    store,
    enqueueAnswer,
    cancelUnconfirmed,
    answerConfirmed,
    confirmAnswer,
    cancelAnswer,
    prepareAnswer,
    ask: (text) => {
      answerConfirmed(text);
    },
    upsertScanCard(id, text, streaming) {
      if (!deps.mounted()) return;
      if (cards().some((c) => c.id === id)) patchCard(id, { text, streaming });
      else
        addCard({ id, question: SCAN_QUESTION, text, streaming, at: deps.nowIso(), confirmed: true, source: "scan" });
    },
    recordScanTurn(text) {
      memory.recordScanTurn(text);
    },
    rememberTurn(question, answer) {
      memory.remember(question, answer);
    },
    priorTurns: () => memory.priorTurns(),
    reset(newSession) {
      queue = [];
      runner = 0;
      for (const c of inFlight.values()) c.abort();
      inFlight.clear();
      deep.reset();
      confirmed = new Set();
      failedLines.clear();
      if (!newSession) return;
      memory.forget();
      publish([]);
    },
    addFinishedCard: addCard,
    addConfirmedId,
  };
}
