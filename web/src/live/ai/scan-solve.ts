// Scan-to-solve: one screenshot and the fixed solving prompt to a vision model, the structured
// solution streamed back. Direct with the user's key ("-pro" models by the Responses API, the
// others by Chat Completions) or through the managed service with one token refresh.

import { withNetworkFailureInWords } from "@/ai/errors";
import { isProModel, isReasoningModel, resolveReasoningEffort } from "@/ai/models";
import { newId } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settings-store";
import {
  bodyCode,
  bodyError,
  imagePart,
  managedStream,
  managedTarget,
  pngDataUrl,
  postOpenAi,
  readVisionStream,
  textPart,
  visionRoute,
  type ManagedOutcome,
} from "./vision";
import { SCAN_SYSTEM_PROMPT, SCAN_USER_PROMPT } from "./vision-prompts";

export { SCAN_SYSTEM_PROMPT, SCAN_USER_PROMPT };

export interface ScanRequest {
  pngBase64: string;
  model: string;
  /** The stored effort text, such as "default" or "low". */
  reasoningEffort: string;
  signal?: AbortSignal;
  onDelta?: (d: string) => void;
}

const CHAT_MAX_TOKENS = 1800;
const RESPONSES_MAX_TOKENS = 2400;
const MANAGED_MAX_TOKENS = 2200;
const BUSY = "The AI server is busy — please try again in a moment.";
const SCAN_FAILED = "Scan failed";

/**
 * What the scan card and the overlay show for a failed scan: its message, with a network cut
 * (the web view's bare "Load failed", also when the answer stream breaks off) in the words the
 * live answers use.
 */
export function scanFailureText(error: unknown): string {
  return withNetworkFailureInWords(error instanceof Error ? error.message : String(error));
}

/** The direct request: its path and JSON body. */
function scanRequestBody(req: Pick<ScanRequest, "pngBase64" | "model" | "reasoningEffort">): {
  path: string;
  body: Record<string, unknown>;
} {
  const effort = resolveReasoningEffort(req.model, req.reasoningEffort);
  if (isProModel(req.model)) {
    return {
      path: "/responses",
      body: {
        model: req.model,
        stream: true,
        max_output_tokens: RESPONSES_MAX_TOKENS,
        input: [
          { role: "system", content: SCAN_SYSTEM_PROMPT },
          {
            role: "user",
            content: [
              { type: "input_text", text: SCAN_USER_PROMPT },
              { type: "input_image", image_url: pngDataUrl(req.pngBase64), detail: "high" },
            ],
          },
        ],
        ...(effort !== undefined ? { reasoning: { effort } } : {}),
      },
    };
  }
  const body: Record<string, unknown> = {
    model: req.model,
    stream: true,
    messages: chatMessages(req.pngBase64),
  };
  if (isReasoningModel(req.model)) {
    body.max_completion_tokens = CHAT_MAX_TOKENS;
    if (effort !== undefined) body.reasoning_effort = effort;
  } else {
    body.temperature = 0.2;
    body.max_tokens = CHAT_MAX_TOKENS;
  }
  return { path: "/chat/completions", body };
}

const chatMessages = (pngBase64: string) => [
  { role: "system", content: SCAN_SYSTEM_PROMPT },
  { role: "user", content: [textPart(SCAN_USER_PROMPT), imagePart(pngBase64)] },
];

async function failureDetail(response: Response): Promise<string> {
  const fallback = `${String(response.status)} ${response.statusText}`;
  try {
    const json = (await response.json()) as { error?: { message?: unknown } } | null;
    const message = json?.error?.message;
    return typeof message === "string" ? message : fallback;
  } catch {
    return fallback;
  }
}

export async function scanScreenSolve(req: ScanRequest): Promise<string> {
  const route = await visionRoute();
  if (route.kind === "managed") return scanScreenSolveViaProxy(req);
  const { path, body } = scanRequestBody(req);
  const response = await postOpenAi(path, route.apiKey, body, req.signal);
  if (!response.ok || response.body === null) {
    throw new Error(`OpenAI vision request failed: ${await failureDetail(response)}`);
  }
  return readVisionStream(response.body, path === "/responses" ? "responses" : "chat", req.onDelta);
}

const unauthorized = ({ reply }: ManagedOutcome) => reply.status === 401 || bodyCode(reply.body) === "unauthorized";

async function scanScreenSolveViaProxy(req: ScanRequest): Promise<string> {
  const target = await managedTarget();
  const body = {
    messages: chatMessages(req.pngBase64),
    mode: "normal",
    usageKind: "scan",
    maxTokens: MANAGED_MAX_TOKENS,
    // One key for both attempts, so the service counts a refreshed retry as the same request.
    idempotencyKey: newId(),
  };
  let outcome = await managedStream(target, body, req.signal, req.onDelta);
  if (!outcome.reply.ok && unauthorized(outcome)) {
    const refresh = useSettingsStore.getState().refreshToken;
    const fresh = refresh !== undefined ? await refresh().catch(() => null) : null;
    if (typeof fresh === "string" && fresh !== "") {
      outcome = await managedStream({ ...target, token: fresh }, body, req.signal, req.onDelta);
    }
  }
  const { reply, text } = outcome;
  if (!reply.ok) {
    if ((reply.status ?? 0) >= 500 || bodyCode(reply.body) === "service_unavailable") throw new Error(BUSY);
    const error = bodyError(reply.body);
    throw new Error(error !== undefined && error.length < 200 && !error.includes("<") ? error : SCAN_FAILED);
  }
  return typeof reply.text === "string" ? reply.text : text;
}
