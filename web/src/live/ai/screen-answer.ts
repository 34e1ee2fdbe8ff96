// Screen-aware live answers: wait briefly for the screen watcher to report a settled screen,
// then send the question, the last turns and the previous and current screenshots to a vision
// model and stream a short spoken answer about what is really on screen. "" when no image is
// available, so the engine answers from the evidence instead.

import { chatModelOf } from "@/ai/models";
import type { ScreenSnapshot } from "@/lib/api";
import { abortableSleep } from "@/lib/abortable-sleep";
import { api } from "@/lib/api";
import { newId } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settings-store";
import type { PriorTurn } from "./live-answer";
import {
  bodyError,
  imagePart,
  managedStream,
  managedTarget,
  postOpenAi,
  readVisionStream,
  textPart,
  visionRoute,
  type ChatMessage,
  type ChatPart,
} from "./vision";
import { SCREEN_AWARE_SYSTEM_PROMPT } from "./vision-prompts";

export { SCREEN_AWARE_SYSTEM_PROMPT };

export interface ScreenAnswerRequest {
  question: string;
  priorTurns?: PriorTurn[];
  /** Passed by the engine; the previous frame is asked for whatever it holds. */
  includePrevious?: boolean;
  signal?: AbortSignal;
  onDelta?: (delta: string) => void;
}

const SETTLE_POLL_MS = 150;
const MAX_TOKENS = 900;
const PRIOR_TURNS = 3;
const ANSWER_CHARS = 300;

const readSnapshot = (includePrevious: boolean) => api.screen.watchSnapshot(includePrevious).catch(() => null);

/**
 * The last snapshot read: settled, still changing once the wait ran out, or null. An abort of
 * `signal` ends the wait with the snapshot read so far.
 */
export async function waitForSettledScreen(maxWaitMs = 2000, signal?: AbortSignal): Promise<ScreenSnapshot | null> {
  // By the monotonic clock: a wall-clock step would cut or stretch the wait.
  const deadline = performance.now() + maxWaitMs;
  const aborted = () => signal?.aborted === true;
  let snapshot = await readSnapshot(false);
  while (snapshot !== null && !snapshot.settled && performance.now() < deadline && !aborted()) {
    await abortableSleep(SETTLE_POLL_MS, signal);
    if (aborted()) break;
    snapshot = await readSnapshot(false);
  }
  return snapshot;
}

export function buildScreenQuestionContent(
  question: string,
  snapshot: Pick<ScreenSnapshot, "pngBase64">,
  priorTurns: PriorTurn[],
  previousPng: string | null,
): ChatPart[] {
  const conversation = priorTurns
    .slice(-PRIOR_TURNS)
    .map((t) => `Q: ${t.question}\nA: ${t.answer.slice(0, ANSWER_CHARS)}`)
    .join("\n\n");
  let text = `INTERVIEWER JUST ASKED: ${question}\n\n`;
  if (conversation !== "") text += `CONVERSATION SO FAR (continuity only):\n${conversation}\n\n`;
  text +=
    previousPng !== null
      ? "TWO screenshots follow. The FIRST is the screen as it was at the previous answer; the SECOND is the screen NOW. Identify what changed and answer about the CURRENT state.\n"
      : "The screenshot below is the screen right now.\n";
  const parts = [textPart(text)];
  if (previousPng !== null) parts.push(imagePart(previousPng));
  parts.push(imagePart(snapshot.pngBase64));
  return parts;
}

export async function answerFromScreen(request: ScreenAnswerRequest): Promise<string> {
  const current = await waitForSettledScreen(undefined, request.signal);
  request.signal?.throwIfAborted();
  if (!current?.pngBase64) return "";
  const previous = await readSnapshot(true);
  const prev = previous?.prevPngBase64;
  const previousPng = typeof prev === "string" && prev !== "" ? prev : null;
  const messages: ChatMessage[] = [
    { role: "system", content: SCREEN_AWARE_SYSTEM_PROMPT },
    {
      role: "user",
      content: buildScreenQuestionContent(request.question, current, request.priorTurns ?? [], previousPng),
    },
  ];
  const route = await visionRoute();
  if (route.kind === "managed") return streamScreenAnswerViaProxy(messages, request);
  const model = chatModelOf(useSettingsStore.getState().modelChat);
  return streamScreenAnswerDirect(messages, route.apiKey, model, request);
}

async function streamScreenAnswerDirect(
  messages: ChatMessage[],
  apiKey: string,
  model: string,
  request: ScreenAnswerRequest,
): Promise<string> {
  const response = await postOpenAi(
    "/chat/completions",
    apiKey,
    { model, stream: true, messages, max_completion_tokens: MAX_TOKENS },
    request.signal,
  );
  if (!response.ok || response.body === null) {
    await response.body?.cancel().catch(() => undefined);
    throw new Error(`Vision request failed: ${String(response.status)}`);
  }
  return readVisionStream(response.body, "chat", request.onDelta);
}

async function streamScreenAnswerViaProxy(messages: ChatMessage[], request: ScreenAnswerRequest): Promise<string> {
  const target = await managedTarget();
  const body = { messages, mode: "normal", usageKind: "scan", maxTokens: MAX_TOKENS, idempotencyKey: newId() };
  const { reply, text } = await managedStream(target, body, request.signal, request.onDelta);
  if (!reply.ok) throw new Error(bodyError(reply.body) ?? "Screen answer failed");
  return typeof reply.text === "string" ? reply.text : text;
}
