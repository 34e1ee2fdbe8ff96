// The Anthropic provider with the user's own key, called from the page through the Messages
// API; the system messages become one cached system block. It has no embeddings.

import { apiLog } from "./api-log";
import { ANTHROPIC_BASE_URL } from "./base-urls";
import { loggedCompletion, messagesRequest } from "./call-log";
import { answerCutOff, ProviderError } from "./errors";
import { readEventStream } from "./event-stream";
import { post, readJson, streamBody, type Transport } from "./http";
import type { AiProvider, ChatRequest, ChatResult, Usage } from "./types";
import { record, type Json } from "./json";

const PREFIX = "Anthropic";
const ANTHROPIC_VERSION = "2023-06-01";
const DEFAULT_MAX_TOKENS = 1500;
const DEFAULT_TEMPERATURE = 0.4;

/** The body of a Messages request. */
export function anthropicBody(request: ChatRequest, model: string, stream: boolean): Json {
  const system = request.messages
    .filter((m) => m.role === "system")
    .map((m) => m.content)
    .join("\n\n");
  const body: Json = { model };
  if (system !== "") body.system = [{ type: "text", text: system, cache_control: { type: "ephemeral" } }];
  body.messages = request.messages
    .filter((m) => m.role !== "system")
    .map((m) => ({ role: m.role, content: m.content }));
  body.max_tokens = request.maxTokens ?? DEFAULT_MAX_TOKENS;
  body.temperature = request.temperature ?? DEFAULT_TEMPERATURE;
  if (stream) body.stream = true;
  return body;
}

export class AnthropicProvider implements AiProvider {
  readonly id = "anthropic" as const;
  private readonly baseUrl: string;

  constructor(
    private readonly key: string,
    private readonly models: { chat: string },
    private readonly transport: Transport = {},
  ) {
    this.baseUrl = transport.baseUrl ?? ANTHROPIC_BASE_URL;
  }

  chat(request: ChatRequest): Promise<ChatResult> {
    return this.run(request, null);
  }

  chatStream(request: ChatRequest, onDelta: (piece: string) => void): Promise<ChatResult> {
    return this.run(request, onDelta);
  }

  embed(): Promise<number[][]> {
    apiLog.event({
      category: "embed",
      label: "Anthropic embed (unsupported)",
      status: "error",
      error: "Anthropic has no embeddings endpoint — use OpenAI for RAG.",
    });
    return Promise.reject(
      new ProviderError("UNSUPPORTED", "Anthropic does not provide embeddings; use OpenAI for RAG."),
    );
  }

  private async run(request: ChatRequest, onDelta: ((piece: string) => void) | null): Promise<ChatResult> {
    const model = request.model ?? this.models.chat;
    const streamed = onDelta !== null;
    const body = anthropicBody(request, model, streamed);
    const done = await loggedCompletion(
      {
        category: streamed ? "stream" : "chat",
        label: streamed ? "Anthropic stream" : "Anthropic chat",
        model,
        request: messagesRequest(request.messages),
      },
      request.costCategory ?? (streamed ? "stream" : "chat"),
      async (progress) => {
        const response = await post({
          prefix: PREFIX,
          url: `${this.baseUrl}/messages`,
          headers: {
            "Content-Type": "application/json",
            "x-api-key": this.key,
            "anthropic-version": ANTHROPIC_VERSION,
            // Anthropic refuses cross-origin callers that do not opt in; the page is one.
            "anthropic-dangerous-direct-browser-access": "true",
          },
          body,
          stream: streamed,
          transport: this.transport,
          ...(request.signal !== undefined ? { signal: request.signal } : {}),
        });
        if (onDelta === null) {
          const json = await readJson(PREFIX, response);
          const content = Array.isArray(json.content) ? json.content : [];
          const text = content
            .map((item) => {
              const t = record(item)?.text;
              return typeof t === "string" ? t : "";
            })
            .join("");
          return {
            text,
            model,
            truncated: json.stop_reason === "max_tokens",
            ...(json.stop_reason === "refusal" ? { stop: "refusal" as const } : {}),
            usage: record(json.usage),
          };
        }
        let truncated = false;
        // Set inside the event rule: properties, so the checks after the read are not narrowed away.
        const end: { closed: boolean; refused?: boolean } = { closed: false };
        const usage: Usage = {};
        await readEventStream(streamBody(response), (payload) => {
          const event = record(payload);
          switch (event?.type) {
            case "error": {
              const message = record(event.error)?.message;
              throw new ProviderError(
                "PROVIDER",
                `Anthropic stream: ${typeof message === "string" ? message : "error"}`,
                {
                  retryable: false,
                },
              );
            }
            case "content_block_delta": {
              const delta = record(event.delta);
              if (delta?.type === "text_delta" && typeof delta.text === "string" && delta.text !== "") {
                progress.text += delta.text;
                onDelta(delta.text);
              }
              break;
            }
            case "message_start":
              Object.assign(usage, record(record(event.message)?.usage));
              break;
            case "message_delta":
              if (record(event.delta)?.stop_reason === "max_tokens") truncated = true;
              if (record(event.delta)?.stop_reason === "refusal") end.refused = true;
              Object.assign(usage, record(event.usage));
              break;
            case "message_stop":
              end.closed = true;
              break;
            default:
              break;
          }
        });
        if (!end.closed) throw answerCutOff();
        return { text: progress.text, model, truncated, ...(end.refused === true ? { stop: "refusal" } : {}), usage };
      },
      streamed,
    );
    return {
      text: done.text,
      model: done.model,
      truncated: done.truncated ?? false,
      ...(done.stop !== undefined ? { stop: done.stop } : {}),
    };
  }
}
