// The main window's side of the overlay: a snapshot of what the overlay shows, sent as
// "copilot:update" through a one-slot throttle, and the overlay's requests ("copilot:request",
// "copilot:scan", "copilot:start-again") turned into engine calls. The overlay has no engine of
// its own.

import type { Emit, Listen } from "@/lib/api";
import { createSubscriptions } from "@/lib/subscriptions";
import type { CopilotCard } from "./answers";
import { troubleLines } from "./capture-state";
import type { LiveCapture, LiveState } from "./types";

export interface OverlayCard {
  id: string;
  question: string;
  text: string;
  grounding: string | null;
  warning: string | null;
  /** The provider's filter (or the model's refusal) stopped the answer; absent otherwise. */
  stopped?: string;
  streaming: boolean;
  source?: "scan";
  deepText?: string;
  deepStreaming: boolean;
  /** The deep answer failed or was cut off; absent otherwise. */
  deepWarning?: string;
}

/** Payload of "copilot:update"; optional fields are left out of the JSON when absent. */
export interface CopilotUpdate {
  active: boolean;
  /** While active: whether the capture runs ("on"), is being started, is lost, or has ended on its own. */
  capture?: Exclude<LiveCapture, "off">;
  caption?: string;
  cards: OverlayCard[];
  pushMode: boolean;
  pending?: string;
  draft?: OverlayDraft;
  /** The overlay's trouble line (the capture's problem first); absent when none or not active. */
  error?: string;
}

/** The push-to-answer draft; `failure` is set when it failed or was cut off. */
export interface OverlayDraft {
  text: string;
  streaming: boolean;
  failure?: string;
}

/** Payload of "copilot:scan", sent by the overlay during its own scans. */
export interface CopilotScan {
  id: string;
  text: string;
  streaming: boolean;
}

/** The engine state's fields a snapshot is made of. */
export const COPILOT_ENGINE_FIELDS = [
  "status",
  "capture",
  "captureProblem",
  "liveCaption",
  "pendingQuestion",
  "error",
] as const satisfies readonly (keyof LiveState)[];

/** What a snapshot is made of; a change of any of its fields publishes anew. */
export type CopilotSource = Pick<LiveState, (typeof COPILOT_ENGINE_FIELDS)[number]> & {
  suggestions: readonly CopilotCard[];
  pushToAnswer: boolean;
  draft: OverlayDraft | null;
};

const SOURCE_FIELDS = [
  ...COPILOT_ENGINE_FIELDS,
  "suggestions",
  "pushToAnswer",
  "draft",
] as const satisfies readonly (keyof CopilotSource)[];

const OVERLAY_CARDS = 6;
const COPILOT_THROTTLE_MS = 80;

function toOverlayCard(card: CopilotCard): OverlayCard {
  return {
    id: card.id,
    question: card.question,
    text: card.text,
    grounding: card.grounding ?? null,
    warning: card.warning ?? null,
    ...(card.stopped !== undefined ? { stopped: card.stopped } : {}),
    streaming: card.streaming,
    ...(card.source === "scan" ? { source: "scan" as const } : {}),
    ...(card.deepText ? { deepText: card.deepText } : {}),
    deepStreaming: card.deepStreaming ?? false,
    ...(card.deepWarning !== undefined ? { deepWarning: card.deepWarning } : {}),
  };
}

function overlayDraft({ text, streaming, failure }: OverlayDraft): OverlayDraft {
  return { text, streaming, ...(failure !== undefined ? { failure } : {}) };
}

export function buildCopilotUpdate(s: CopilotSource): CopilotUpdate {
  const active = s.status === "active" || s.status === "starting";
  const push = active && s.pushToAnswer;
  // The engine keeps cards newest first; the overlay lists them oldest first.
  const cards = active
    ? s.suggestions
        .filter((c) => c.confirmed)
        .slice(0, OVERLAY_CARDS)
        .reverse()
        .map(toOverlayCard)
    : [];
  const capture = s.capture === "off" ? "opening" : s.capture;
  const error = troubleLines(s).overlay;
  return {
    active,
    ...(active ? { capture } : {}),
    ...(active && s.liveCaption !== "" ? { caption: s.liveCaption } : {}),
    cards,
    pushMode: push,
    ...(push ? { pending: s.pendingQuestion } : {}),
    ...(push && s.draft !== null ? { draft: overlayDraft(s.draft) } : {}),
    ...(active && error !== null ? { error } : {}),
  };
}

export interface Throttle<T> {
  /** Sends at once when idle; otherwise keeps `payload` (replacing an older one) for the timer. */
  push(payload: T): void;
  /** Stops the timer and forgets a kept payload. */
  cancel(): void;
}

/** One pending slot and one timer: the first payload goes at once, the newest always wins. */
function createThrottle<T>(send: (payload: T) => void, intervalMs = COPILOT_THROTTLE_MS): Throttle<T> {
  let slot: { payload: T } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (slot === null) {
      timer = null;
      return;
    }
    const { payload } = slot;
    slot = null;
    timer = setTimeout(flush, intervalMs);
    send(payload);
  };
  return {
    push(payload) {
      slot = { payload };
      if (timer === null) flush();
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      slot = null;
    },
  };
}

type Unlisten = () => void;

export interface CopilotPublisherDeps {
  isDesktopShell(): boolean;
  /** Fire-and-forget broadcast to every window. */
  emit: Emit<void>;
  listen: Listen;
  read(): CopilotSource;
  /** Calls `onChange` after any store the source is read from changed. */
  subscribe(onChange: () => void): Unlisten;
  upsertScanCard(id: string, text: string, streaming: boolean): void;
  recordScanTurn(text: string): void;
  /** The overlay's "Start again" after the capture ended. */
  restartCapture(): void;
}

function scanPayload(payload: unknown): CopilotScan | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { id, text, streaming } = payload as Record<string, unknown>;
  if (typeof id !== "string" || id === "") return null;
  return { id, text: typeof text === "string" ? text : "", streaming: streaming === true };
}

/** Starts publishing; the returned function stops the timer and every listener. */
export function attachCopilotPublisher(deps: CopilotPublisherDeps): () => void {
  if (!deps.isDesktopShell()) return () => undefined;
  const throttle = createThrottle<CopilotUpdate>((update) => {
    deps.emit("copilot:update", update);
  });
  let last: CopilotUpdate | null = null;
  let lastText = "";
  let seen = deps.read();
  const unsubscribe = deps.subscribe(() => {
    const now = deps.read();
    // The engine store also carries the level meter and the segments; they change often and
    // are not the overlay's business.
    if (SOURCE_FIELDS.every((f) => now[f] === seen[f])) return;
    seen = now;
    const update = buildCopilotUpdate(now);
    // A change the overlay cannot see (a tentative card streaming) would only hold the next
    // visible change back behind the throttle's timer.
    const text = JSON.stringify(update);
    if (text === lastText) return;
    lastText = text;
    last = update;
    throttle.push(last);
  });

  const subscriptions = createSubscriptions();
  void subscriptions.add(
    deps.listen("copilot:request", () => {
      if (last !== null) deps.emit("copilot:update", last);
    }),
  );
  void subscriptions.add(
    deps.listen("copilot:scan", (payload) => {
      const scan = scanPayload(payload);
      if (scan === null) return;
      deps.upsertScanCard(scan.id, scan.text, scan.streaming);
      if (!scan.streaming) deps.recordScanTurn(scan.text);
    }),
  );
  void subscriptions.add(
    deps.listen("copilot:start-again", () => {
      deps.restartCapture();
    }),
  );

  return () => {
    throttle.cancel();
    unsubscribe();
    subscriptions.close();
  };
}
