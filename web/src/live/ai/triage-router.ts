// The triage router: one short JSON-mode call that decides whether an interviewer's turn needs
// an answer and rewrites it into a self-contained question. It is bounded for speed (cut
// texts, 96 tokens, the caller's time limit) and never fails: any failure gives null, and the
// live engine then keeps its own decision.

import { getProvider, parseModelJson, type AiProvider } from "@/ai";
import { abortError } from "@/ai/errors";
import { record } from "@/ai/json";
import { isDesktopShell } from "@/lib/desktop";
import { SETTINGS } from "@/settings/settings-keys";
import { useSettingsStore } from "@/stores/settings-store";
import { TRIAGE_SYSTEM_PROMPT } from "./prompts";
import { TriageDecisionSchema, type TriageDecision } from "./triage-schema";

const ROUTER_PROMPT_CACHE_KEY = "brindlemark-router-v1";

/** `text` when it fits `limit`, else its first and last halves around " … ". */
export function middleCut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const half = Math.floor(limit / 2);
  return `${text.slice(0, half)} … ${text.slice(text.length - half)}`;
}

function triageUserMessage(turn: string, context: string): string {
  return `RECENT CONTEXT:\n${middleCut(context === "" ? "(none)" : context, 800)}\n\nLATEST TURN:\n${middleCut(turn, 700)}`;
}

/**
 * The router's own prompt shows the kind "backchannel" in an example, which is not one of the
 * kinds; such an answer means a backchannel, so it is read as "filler" rather than refused.
 */
function normalized(value: unknown): unknown {
  const decision = record(value);
  return decision?.kind === "backchannel" ? { ...decision, kind: "filler" } : value;
}

function routerModel(provider: AiProvider): string | undefined {
  // The stored text, not the field: without a row the provider's own chat model is used.
  const stored = useSettingsStore.getState().storedText("modelRouter");
  if (stored !== undefined && stored !== "") return stored;
  return provider.id === "openai" ? SETTINGS.modelRouter.default : undefined;
}

export interface TriageOptions {
  signal?: AbortSignal;
  timeoutMs: number;
}

/** The router's decision on `turn`, or null on any failure, time-out or abort. */
export async function triageTurn(
  turn: string,
  context: string,
  { signal, timeoutMs }: TriageOptions,
): Promise<TriageDecision | null> {
  if (!isDesktopShell()) return null;
  const controller = new AbortController();
  const stop = () => {
    controller.abort();
  };
  const timer = setTimeout(stop, timeoutMs);
  signal?.addEventListener("abort", stop, { once: true });
  if (signal?.aborted === true) stop();
  // Settles the moment the call is aborted, even if the provider ignores its signal.
  const aborted = new Promise<never>((_resolve, reject) => {
    controller.signal.addEventListener(
      "abort",
      () => {
        reject(abortError());
      },
      { once: true },
    );
  });
  aborted.catch(() => undefined);
  try {
    const provider = await getProvider();
    const model = routerModel(provider);
    const reply = await Promise.race([
      provider.chat({
        messages: [
          { role: "system", content: TRIAGE_SYSTEM_PROMPT },
          { role: "user", content: triageUserMessage(turn, context) },
        ],
        json: true,
        temperature: 0,
        maxTokens: 96,
        model,
        signal: controller.signal,
        costCategory: "router",
        promptCacheKey: ROUTER_PROMPT_CACHE_KEY,
      }),
      aborted,
    ]);
    return TriageDecisionSchema.parse(normalized(parseModelJson(reply.text)));
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", stop);
  }
}
