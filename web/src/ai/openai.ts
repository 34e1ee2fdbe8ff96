// The OpenAI provider with the user's own key, called from the page: Chat Completions for
// most models, the Responses API for "-pro" models and for models Chat Completions refuses,
// streamed answers as server-sent events, and embeddings.

import { answerCutOff } from "./errors";
import { OPENAI_BASE_URL } from "./base-urls";
import {
  loggedCompletion,
  loggedEmbedding,
  messagesRequest,
  textsRequest,
  type Completion,
  type StreamProgress,
} from "./call-log";
import { readEventStream } from "./event-stream";
import { post, readJson, streamBody, type Transport } from "./http";
import { isProModel, isReasoningModel, resolveReasoningEffort } from "./models";
import { chatStop, openAiStreamEvent, responsesStop, toChatUsage, type OpenAiStreamForm } from "./openai-stream";
import type { AiProvider, ChatRequest, ChatResult, StopReason, Usage } from "./types";
import { record, type Json } from "./json";

const DEFAULT_TEMPERATURE = 0.4;
const OUTPUT_FLOOR = 2048;
const PREFIX = "OpenAI";

/** The body of a Chat Completions request. */
export function chatCompletionsBody(
  request: ChatRequest,
  model: string,
  providerEffort: string,
  stream: boolean,
): Json {
  const body: Json = { model, messages: request.messages };
  if (stream) {
    body.stream = true;
    body.stream_options = { include_usage: true };
  }
  if (request.json === true) body.response_format = { type: "json_object" };
  if (request.promptCacheKey !== undefined) body.prompt_cache_key = request.promptCacheKey;
  if (isReasoningModel(model)) {
    const effort = resolveReasoningEffort(model, request.reasoningEffort ?? providerEffort);
    if (effort !== undefined) body.reasoning_effort = effort;
    if (request.maxTokens !== undefined) body.max_completion_tokens = Math.max(request.maxTokens, OUTPUT_FLOOR);
  } else {
    body.temperature = request.temperature ?? DEFAULT_TEMPERATURE;
    if (request.maxTokens !== undefined) body.max_tokens = request.maxTokens;
  }
  return body;
}

/** The body of a Responses request. */
export function responsesBody(request: ChatRequest, model: string, providerEffort: string, stream: boolean): Json {
  const body: Json = { model, input: request.messages };
  if (stream) body.stream = true;
  if (request.maxTokens !== undefined) body.max_output_tokens = Math.max(request.maxTokens, OUTPUT_FLOOR);
  const effort = resolveReasoningEffort(model, request.reasoningEffort ?? providerEffort);
  if (effort !== undefined) body.reasoning = { effort };
  if (request.json === true) body.text = { format: { type: "json_object" } };
  return body;
}

/** Whether a Chat Completions failure says the model is served by the Responses API only. */
function needsResponsesApi(error: unknown): boolean {
  const message = error instanceof Error ? error.message.toLowerCase() : "";
  return [
    "not a chat model",
    "v1/responses",
    "not supported in the v1/chat/completions",
    "did you mean to use v1/completions",
  ].some((hint) => message.includes(hint));
}

function responsesText(body: Json): string {
  if (typeof body.output_text === "string") return body.output_text;
  let text = "";
  for (const item of Array.isArray(body.output) ? body.output : []) {
    const content = record(item)?.content;
    for (const part of Array.isArray(content) ? content : []) {
      const p = record(part);
      if (p?.type === "output_text" && typeof p.text === "string") text += p.text;
    }
  }
  return text;
}

export interface OpenAiModels {
  chat: string;
  embed: string;
}

export class OpenAiProvider implements AiProvider {
  readonly id = "openai" as const;
  private readonly baseUrl: string;

  constructor(
    private readonly key: string,
    private readonly models: OpenAiModels,
    private readonly reasoningEffort = "default",
    private readonly transport: Transport = {},
  ) {
    this.baseUrl = transport.baseUrl ?? OPENAI_BASE_URL;
  }

  async chat(request: ChatRequest): Promise<ChatResult> {
    const model = request.model ?? this.models.chat;
    if (isProModel(model)) return result(await this.responses(request, model, null));
    try {
      return result(await this.completions(request, model, null));
    } catch (error) {
      if (!needsResponsesApi(error)) throw error;
      return result(await this.responses(request, model, null));
    }
  }

  async chatStream(request: ChatRequest, onDelta: (piece: string) => void): Promise<ChatResult> {
    const model = request.model ?? this.models.chat;
    if (isProModel(model)) return result(await this.responses(request, model, onDelta));
    try {
      return result(await this.completions(request, model, onDelta));
    } catch (error) {
      if (!needsResponsesApi(error)) throw error;
      return result(await this.responses(request, model, onDelta));
    }
  }

  async embed(texts: string[]): Promise<number[][]> {
    const model = this.models.embed;
    return loggedEmbedding(
      { category: "embed", label: `OpenAI embed ×${String(texts.length)}`, model, request: textsRequest(texts) },
      async () => {
        // Embeddings take no abort signal: the retry runs without one.
        const response = await post({
          prefix: PREFIX,
          url: `${this.baseUrl}/embeddings`,
          headers: this.headers(),
          body: { model, input: texts },
          stream: false,
          transport: this.transport,
        });
        const body = await readJson(PREFIX, response);
        const data = Array.isArray(body.data) ? body.data : [];
        const vectors = data.map((item) => {
          const embedding = record(item)?.embedding;
          return Array.isArray(embedding) ? (embedding as number[]) : [];
        });
        return { vectors, usage: record(body.usage) };
      },
    );
  }

  private headers(): Record<string, string> {
    return { "Content-Type": "application/json", Authorization: `Bearer ${this.key}` };
  }

  private send(path: string, body: Json, request: ChatRequest, stream: boolean): Promise<Response> {
    return post({
      prefix: PREFIX,
      url: `${this.baseUrl}${path}`,
      headers: this.headers(),
      body,
      stream,
      transport: this.transport,
      ...(request.signal !== undefined ? { signal: request.signal } : {}),
    });
  }

  private completions(
    request: ChatRequest,
    model: string,
    onDelta: ((piece: string) => void) | null,
  ): Promise<Completion> {
    const streamed = onDelta !== null;
    const body = chatCompletionsBody(request, model, this.reasoningEffort, streamed);
    return loggedCompletion(
      {
        category: streamed ? "stream" : "chat",
        label: streamed ? "OpenAI stream" : "OpenAI chat",
        model,
        request: messagesRequest(request.messages),
      },
      request.costCategory ?? (streamed ? "stream" : "chat"),
      async (progress) => {
        const response = await this.send("/chat/completions", body, request, streamed);
        if (onDelta === null) {
          const json = await readJson(PREFIX, response);
          const first = record(Array.isArray(json.choices) ? json.choices[0] : undefined);
          const content = record(first?.message)?.content;
          return withStop(
            { text: typeof content === "string" ? content : "", model, usage: record(json.usage) },
            chatStop(first?.finish_reason),
          );
        }
        return readOpenAiStream(response, "chat", model, progress, onDelta);
      },
      streamed,
    );
  }

  private responses(
    request: ChatRequest,
    model: string,
    onDelta: ((piece: string) => void) | null,
  ): Promise<Completion> {
    const streamed = onDelta !== null;
    const body = responsesBody(request, model, this.reasoningEffort, streamed);
    return loggedCompletion(
      {
        category: streamed ? "stream" : "chat",
        label: streamed ? "OpenAI responses stream" : "OpenAI responses",
        model,
        request: messagesRequest(request.messages),
      },
      request.costCategory ?? (streamed ? "stream" : "chat"),
      async (progress) => {
        const response = await this.send("/responses", body, request, streamed);
        if (onDelta === null) {
          const json = await readJson(PREFIX, response);
          return withStop({ text: responsesText(json), model, usage: toChatUsage(json.usage) }, responsesStop(json));
        }
        return readOpenAiStream(response, "responses", model, progress, onDelta);
      },
      streamed,
    );
  }
}

function result(completion: Completion): ChatResult {
  return {
    text: completion.text,
    model: completion.model,
    ...(completion.truncated !== undefined ? { truncated: completion.truncated } : {}),
    ...(completion.stop !== undefined ? { stop: completion.stop } : {}),
  };
}

/** A completion with how it ended: `truncated` for the output limit, `stop` for another reason. */
function withStop(completion: Omit<Completion, "truncated" | "stop">, stop: StopReason | undefined): Completion {
  return {
    ...completion,
    truncated: stop === "length",
    ...(stop !== undefined && stop !== "length" ? { stop } : {}),
  };
}

/**
 * Reads a streamed answer to its end by the OpenAI stream rules, passing each piece on. A
 * stream that ends before its closing event (a finish reason or "[DONE]", the end of a
 * response) fails as cut off.
 */
async function readOpenAiStream(
  response: Response,
  form: OpenAiStreamForm,
  model: string,
  progress: StreamProgress,
  onDelta: (piece: string) => void,
): Promise<Completion> {
  let stop: StopReason | undefined;
  let usage: Usage | undefined;
  // Set inside the event rule: a property, so the check after the read is not narrowed away.
  const seen = { close: false };
  const end = await readEventStream(streamBody(response), (payload) => {
    const event = openAiStreamEvent(form, payload);
    if (event.closes) seen.close = true;
    if (event.stop !== undefined) stop = event.stop;
    if (event.usage !== undefined) usage = event.usage;
    if (event.delta !== undefined) {
      progress.text += event.delta;
      onDelta(event.delta);
    }
  });
  if (!seen.close && !(form === "chat" && end.doneMarker)) throw answerCutOff();
  return withStop({ text: progress.text, model, usage }, stop);
}

/** Lists model ids with the key; no retry and no log entry. */
export async function fetchOpenAiModelIds(key: string, baseUrl: string = OPENAI_BASE_URL): Promise<string[]> {
  const response = await fetch(`${baseUrl}/models`, { headers: { Authorization: `Bearer ${key}` } });
  if (!response.ok) {
    let detail = `${String(response.status)} ${response.statusText}`;
    try {
      const message = record(record(await response.json())?.error)?.message;
      if (typeof message === "string") detail = message;
    } catch {
      // Not JSON: keep the status line.
    }
    throw new Error(`Could not list models: ${detail}`);
  }
  const body = record(await response.json().catch(() => null));
  const data = Array.isArray(body?.data) ? body.data : [];
  return data.map((m) => record(m)?.id).filter((id): id is string => typeof id === "string");
}
