// Decides whether a closed turn deserves an answer. With the router, an answer to the turn as
// heard starts at once as a hidden, tentative answer that the router's decision confirms,
// replaces or discards; without it (keyword mode) every real turn is answered directly.

import type { RetrievalHit } from "@/ai";
import type { TriageDecision, TriageKind } from "@/live/ai/triage-schema";
import { isBackchannelOrNoise, rewriteAnchoredInContext, rewriteCoversTurn, wordJaccard } from "./filters";
import type { LogFields } from "./types";

const REASK_KINDS: readonly TriageKind[] = ["behavioral", "system_design", "multi_part", "ask_candidate_to_ask"];
export const TRIAGE_CAP_MESSAGE =
  "Smart triage hit its per-minute cap — using fast keyword triage for the rest of this session.";

const REPEAT_MS = 6000;
const MERGE_MS = 2000;
const REPEAT_SIMILARITY = 0.9;
const CALLS_PER_WINDOW = 60;
const WINDOW_MS = 60_000;
const CONFIRM_MS = 1400;
const ROUTER_MS = 900;
const REWRITE_SIMILARITY = 0.82;
const RECENT_TURNS = 3;

export interface QueuedAnswer {
  id: string;
  query: string;
  evidence: Promise<RetrievalHit[]>;
  confirmed: boolean;
}

/** The answer queue's operations triage drives. */
export interface TriageAnswers {
  enqueueAnswer(answer: QueuedAnswer): void;
  cancelUnconfirmed(): void;
  answerConfirmed(text: string, lang?: string, kind?: TriageKind): void;
  confirmAnswer(id: string): void;
  cancelAnswer(id: string): void;
  /** Starts the reads the next answer needs besides its evidence. */
  prepareAnswer?(): void;
}

export interface TriageDeps {
  answers: TriageAnswers;
  triageTurn(
    turn: string,
    context: string,
    options: { timeoutMs: number; signal?: AbortSignal },
  ): Promise<TriageDecision | null>;
  retrieveEvidenceSafe(question: string, k: number, profileId?: string): Promise<RetrievalHit[]>;
  /** Starts the retrieval of a turn that may close soon; the next same retrieval takes it. */
  prepareEvidence?(question: string, k: number, profileId?: string): void;
  smartTriage(): boolean;
  providerReady(): boolean;
  pushToAnswer(): boolean;
  profileId(): string | null | undefined;
  epoch(): number;
  mounted(): boolean;
  signal(): AbortSignal;
  setError(message: string): void;
  log(fields: LogFields): void;
  newId(): string;
  now(): number;
}

export interface Triage {
  handleTurn(turn: string): Promise<void>;
  /** Starts the evidence of the turn `handleTurn(raw)` would answer `inMs` from now, if any. */
  prepareTurn(raw: string, inMs: number): void;
  applyTriageDecision(id: string, turn: string, decision: TriageDecision | null): void;
  forgetTriagedTurn(turn: string): void;
  /** A new session: windows, cap and tentative answer start afresh. */
  reset(): void;
  forgetTentative(): void;
  clearConfirmTimer(id: string): void;
  readonly recentTurns: readonly string[];
}

export function createTriage(deps: TriageDeps): Triage {
  let last: { text: string; at: number } | null = null;
  let recent: string[] = [];
  let tentative: string | null = null;
  const confirmTimers = new Map<string, ReturnType<typeof setTimeout>>();
  let capped = false;
  let windowStart = deps.now();
  let windowCount = 0;

  const clearTimers = () => {
    for (const timer of confirmTimers.values()) clearTimeout(timer);
    confirmTimers.clear();
  };

  const applyTriageDecision = (id: string, turn: string, decision: TriageDecision | null) => {
    const { answers } = deps;
    if (id !== tentative) {
      answers.cancelAnswer(id);
      return;
    }
    if (decision === null) {
      answers.confirmAnswer(id);
      return;
    }
    if (decision.action !== "answer") {
      answers.cancelAnswer(id);
      forgetTriagedTurn(turn);
      return;
    }
    const rewrite = (decision.query || turn).trim();
    const j = wordJaccard(rewrite, turn);
    const accepted =
      j > REWRITE_SIMILARITY ||
      rewriteCoversTurn(turn, rewrite) ||
      rewriteAnchoredInContext(rewrite, recent.join(" "), turn);
    if (!accepted) {
      deps.log({
        category: "other",
        label: "Rejected unanchored router rewrite",
        request: turn,
        response: rewrite,
        status: "ok",
      });
    }
    const text = accepted ? rewrite : turn;
    const lang = decision.lang || undefined;
    if (!accepted || j > REWRITE_SIMILARITY) {
      if (REASK_KINDS.includes(decision.kind)) {
        answers.cancelAnswer(id);
        answers.answerConfirmed(text, lang, decision.kind);
      } else {
        answers.confirmAnswer(id);
      }
      return;
    }
    answers.cancelAnswer(id);
    answers.answerConfirmed(rewrite, lang, decision.kind);
  };

  const forgetTriagedTurn = (turn: string) => {
    if (last?.text === turn) last = null;
  };

  // The turn `raw` becomes at `now`: null when it is skipped (noise, a repeat), else the text
  // itself or, shortly after a different turn, the two merged.
  const turnAt = (raw: string, now: number): string | null => {
    if (deps.pushToAnswer()) return null;
    const turn = raw.trim();
    if (!turn || isBackchannelOrNoise(turn)) return null;
    const L = last;
    if (L) {
      const similarity = wordJaccard(turn, L.text);
      if (now - L.at < REPEAT_MS && similarity > REPEAT_SIMILARITY) return null;
      if (now - L.at < MERGE_MS && similarity <= REPEAT_SIMILARITY) {
        return `${L.text} ${turn}`.replace(/\s+/g, " ").trim();
      }
    }
    return turn;
  };

  const handleTurn = async (raw: string) => {
    const now = deps.now();
    const turn = turnAt(raw, now);
    if (turn === null) return;
    const epoch = deps.epoch();
    recent = [...recent, turn].slice(-RECENT_TURNS);
    const context = recent.slice(0, -1).slice(-2).join("\n");

    if (deps.smartTriage() && deps.providerReady() && !capped) {
      if (now - windowStart > WINDOW_MS) {
        windowStart = now;
        windowCount = 0;
      }
      windowCount++;
      if (windowCount > CALLS_PER_WINDOW) {
        capped = true;
        deps.setError(TRIAGE_CAP_MESSAGE);
      } else {
        const id = deps.newId();
        tentative = id;
        last = { text: turn, at: now };
        const evidence = deps.retrieveEvidenceSafe(turn, 6, deps.profileId() ?? undefined);
        deps.answers.cancelUnconfirmed();
        deps.answers.enqueueAnswer({ id, query: turn, evidence, confirmed: false });
        confirmTimers.set(
          id,
          setTimeout(() => {
            confirmTimers.delete(id);
            if (deps.epoch() === epoch && deps.mounted() && tentative === id) deps.answers.confirmAnswer(id);
          }, CONFIRM_MS),
        );
        let timer: ReturnType<typeof setTimeout> | undefined;
        const limit = new Promise<null>((resolve) => {
          timer = setTimeout(() => {
            resolve(null);
          }, ROUTER_MS);
        });
        const decision = await Promise.race([
          deps.triageTurn(turn, context, { timeoutMs: ROUTER_MS, signal: deps.signal() }).catch(() => null),
          limit,
        ]);
        clearTimeout(timer);
        if (deps.epoch() !== epoch || !deps.mounted()) {
          deps.answers.cancelAnswer(id);
          return;
        }
        applyTriageDecision(id, turn, decision);
        return;
      }
    }
    deps.answers.answerConfirmed(turn);
  };

  return {
    handleTurn,
    prepareTurn(raw, inMs) {
      const turn = turnAt(raw, deps.now() + inMs);
      if (turn === null) return;
      deps.prepareEvidence?.(turn, 6, deps.profileId() ?? undefined);
      deps.answers.prepareAnswer?.();
    },
    applyTriageDecision,
    forgetTriagedTurn,
    reset() {
      clearTimers();
      last = null;
      recent = [];
      tentative = null;
      capped = false;
      windowStart = deps.now();
      windowCount = 0;
    },
    forgetTentative() {
      tentative = null;
    },
    clearConfirmTimer(id) {
      const timer = confirmTimers.get(id);
      if (timer !== undefined) clearTimeout(timer);
      confirmTimers.delete(id);
    },
    get recentTurns() {
      return recent;
    },
  };
}
