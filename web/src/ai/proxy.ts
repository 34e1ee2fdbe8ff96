// The managed-service provider: chat, streamed chat and embeddings through the native
// `proxy_post`/`proxy_stream` commands while an account is connected. It sends no HTTP itself
// and does not retry: the native commands retry transport failures and busy answers. An
// unauthorized chat reply gets one token re-mint and one second try.

import { listenEvent } from "@/lib/api";
import { loggedCompletion, loggedEmbedding, messagesRequest, textsRequest, type Completion } from "./call-log";
import { abortError, answerCutOff, ProviderError } from "./errors";
import { accountBaseUrl, managedCommands } from "./managed";
import type { AiProvider, ChatRequest, ChatResult, Usage } from "./types";
import { record, type Json } from "./json";

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

const CHAT_PATH = "/api/llm/chat";
const EMBED_PATH = "/api/llm/embed";

const HTML_LIKE = /<!doctype|<html|<\/?[a-z][^>]*>/i;

/** The managed service's refusal as a ProviderError; every one carries the status. */
export function mapProxyError(status: number, code: string | undefined, detail: string | undefined): ProviderError {
  const make = (errorCode: string, message: string, retryable: boolean) =>
    new ProviderError(errorCode, message, { status, retryable });
  if (status === 401 || code === "unauthorized") {
    return make("AUTH", "Your session expired. Reconnect under Settings → Account.", false);
  }
  if (status === 429 || code === "rate_limited")
    return make("RATE_LIMIT", "Rate limited — please retry shortly.", true);
  if (code === "stream_interrupted") return answerCutOff(status);
  if (code === "upstream_config") {
    return make("MISCONFIGURED", "The AI model is misconfigured on the server — please contact support.", false);
  }
  if (status >= 500 || code === "service_unavailable") {
    return make("PROVIDER", "The AI server is busy or restarting — please try again in a moment.", true);
  }
  const plain = detail !== undefined && detail !== "" && detail.length <= 200 && !HTML_LIKE.test(detail);
  return make("PROVIDER", `Proxy: ${plain ? detail : `HTTP ${String(status)}`}`, false);
}

/** The service's camel-case token counts in the Chat Completions shape the cost meter reads. */
function proxyUsageToChat(usage: unknown): Usage | undefined {
  const u = record(usage);
  if (u === undefined) return undefined;
  return { prompt_tokens: u.promptTokens, completion_tokens: u.completionTokens, total_tokens: u.totalTokens };
}

// A function, so that each check reads the signal afresh after an await.
const isAborted = (signal: AbortSignal | undefined) => signal?.aborted === true;

const unauthorized = (status: unknown, body: unknown) => status === 401 || record(body)?.code === "unauthorized";

/** Fails on a non-success status or an `ok: false` body; returns the body otherwise. */
function checkedBody(status: number, body: unknown): Json {
  const b = record(body);
  if (status < 200 || status > 299) {
    throw mapProxyError(status, text(b?.code), text(b?.error) ?? `HTTP ${String(status)}`);
  }
  if (b?.ok === false) throw mapProxyError(200, text(b.code), text(b.error) ?? "Proxy error");
  return b ?? {};
}

export interface ProxyModels {
  chat: string;
  embed: string;
}

interface StreamRecord {
  ok?: boolean;
  status?: number;
  body?: unknown;
  text?: string;
  usage?: unknown;
}

export class ProxyProvider implements AiProvider {
  readonly id = "proxy" as const;
  private readonly base: string;

  constructor(
    baseUrl: string,
    private readonly token: () => string | null | undefined,
    private readonly models: ProxyModels,
    private readonly version: () => string = () => "",
    private readonly refresh: () => Promise<string | null | undefined> = () => Promise.resolve(undefined),
  ) {
    this.base = accountBaseUrl(baseUrl);
  }

  private currentToken(): string {
    const token = this.token();
    if (token === null || token === undefined || token === "") {
      throw new ProviderError("NO_PROVIDER", "Not connected to your account. Sign in under Settings → Account.");
    }
    return token;
  }

  /** One `proxy_post`; a request that got no answer fails in the network sentence. */
  private post(token: string, path: string, body: Json) {
    return managedCommands.post(this.base, token, this.version(), path, body);
  }

  private body(request: ChatRequest, model: string): Json {
    const body: Json = {
      model,
      chatChoice: model,
      messages: request.messages,
      mode: request.mode ?? "normal",
      usageKind: request.usageKind ?? "answer",
    };
    if (request.temperature !== undefined) body.temperature = request.temperature;
    if (request.maxTokens !== undefined) body.maxTokens = request.maxTokens;
    if (request.json === true) body.json = true;
    if (request.promptCacheKey !== undefined) body.promptCacheKey = request.promptCacheKey;
    body.idempotencyKey = request.idempotencyKey ?? crypto.randomUUID();
    return body;
  }

  async chat(request: ChatRequest): Promise<ChatResult> {
    const model = request.model ?? this.models.chat;
    const body = this.body(request, model);
    const done = await loggedCompletion(
      { category: "chat", label: "Proxy chat", model, request: messagesRequest(request.messages) },
      request.costCategory ?? "chat",
      async (): Promise<Completion> => {
        if (isAborted(request.signal)) throw abortError();
        let reply = await this.post(this.currentToken(), CHAT_PATH, body);
        if (unauthorized(reply.status, reply.body) && !isAborted(request.signal)) {
          const fresh = await this.refresh();
          if (typeof fresh === "string" && fresh !== "") {
            reply = await this.post(fresh, CHAT_PATH, body);
          }
        }
        const b = checkedBody(reply.status, reply.body);
        return { text: text(b.content) ?? "", model: text(b.model) ?? model, usage: proxyUsageToChat(b.usage) };
      },
      false,
    );
    return { text: done.text, model: done.model };
  }

  async chatStream(request: ChatRequest, onDelta: (piece: string) => void): Promise<ChatResult> {
    const model = request.model ?? this.models.chat;
    const body = this.body(request, model);
    const signal = request.signal;
    const done = await loggedCompletion(
      { category: "stream", label: "Proxy stream", model, request: messagesRequest(request.messages) },
      request.costCategory ?? "stream",
      async (progress): Promise<Completion> => {
        const run = async (token: string): Promise<StreamRecord> => {
          // Typed a plain string: the event name then reads as one id, not a UUID's five parts.
          const streamId: string = crypto.randomUUID();
          // Subscribed before the command starts so that no delta is missed.
          const unlisten = await listenEvent(`proxy:stream:${streamId}`, (payload: { delta?: unknown } | null) => {
            const delta = text(record(payload)?.delta);
            if (delta === undefined || delta === "") return;
            progress.text += delta;
            onDelta(delta);
          });
          const onAbort = () => {
            managedCommands.cancel(streamId);
          };
          try {
            if (signal !== undefined) {
              if (signal.aborted) throw abortError();
              signal.addEventListener("abort", onAbort, { once: true });
            }
            const reply: StreamRecord =
              record(await managedCommands.stream(streamId, this.base, token, this.version(), body)) ?? {};
            return reply;
          } finally {
            signal?.removeEventListener("abort", onAbort);
            unlisten();
          }
        };

        let outcome = await run(this.currentToken());
        if (outcome.ok === false && unauthorized(outcome.status, outcome.body) && !isAborted(signal)) {
          const fresh = await this.refresh();
          if (typeof fresh === "string" && fresh !== "") {
            progress.text = "";
            outcome = await run(fresh);
          }
        }
        if (isAborted(signal)) throw abortError();
        if (outcome.ok === false) {
          const b = record(outcome.body);
          throw mapProxyError(outcome.status ?? 500, text(b?.code), text(b?.error) ?? "stream failed");
        }
        return {
          text: text(outcome.text) ?? progress.text,
          model,
          usage: outcome.usage === undefined || outcome.usage === null ? undefined : proxyUsageToChat(outcome.usage),
        };
      },
      true,
    );
    return { text: done.text, model: done.model };
  }

  async embed(texts: string[]): Promise<number[][]> {
    if (texts.length === 0) return [];
    const model = this.models.embed;
    return loggedEmbedding(
      { category: "embed", label: `Proxy embed ×${String(texts.length)}`, model, request: textsRequest(texts) },
      async () => {
        const reply = await this.post(this.currentToken(), EMBED_PATH, { input: texts, model });
        const b = checkedBody(reply.status, reply.body);
        return { vectors: Array.isArray(b.embeddings) ? (b.embeddings as number[][]) : [] };
      },
    );
  }
}
