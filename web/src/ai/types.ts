// The provider interface every language-model call goes through, with its request and result.

export type ChatRole = "system" | "user" | "assistant";

export interface ChatMessage {
  role: ChatRole;
  content: string;
}

export type CostCategory = "chat" | "stream" | "embed" | "stt" | "router" | "other";

export interface ChatRequest {
  messages: ChatMessage[];
  /** Absent: the provider's configured chat model. */
  model?: string;
  /** Not sent to reasoning models. */
  temperature?: number;
  maxTokens?: number;
  json?: boolean;
  /** OpenAI reasoning models only; absent: the provider's configured effort. */
  reasoningEffort?: string;
  /** OpenAI Chat Completions and the managed service only. */
  promptCacheKey?: string;
  costCategory?: CostCategory;
  /** Managed service only. */
  mode?: "normal" | "deep";
  /** Managed service only. */
  usageKind?: "answer" | "scan";
  /** Managed service request id; absent: a fresh UUID per request. */
  idempotencyKey?: string;
  signal?: AbortSignal;
}

/** Why a provider ended an answer before it was whole: its output limit, its content filter, or the model's refusal. */
export type StopReason = "length" | "content_filter" | "refusal";

export interface ChatResult {
  text: string;
  model: string;
  /** True when the provider stopped at the output limit; absent from managed-service results. */
  truncated?: boolean;
  /** Set when the provider ended the answer early for another reason than the output limit. */
  stop?: Exclude<StopReason, "length">;
}

export interface AiProvider {
  readonly id: "openai" | "anthropic" | "proxy";
  chat(request: ChatRequest): Promise<ChatResult>;
  /** `onDelta` gets each non-empty text piece in order; resolves with the whole text. */
  chatStream(request: ChatRequest, onDelta: (piece: string) => void): Promise<ChatResult>;
  /** One vector per text, in order. */
  embed(texts: string[]): Promise<number[][]>;
}

/** Usage as the provider reported it; the cost meter normalises the shapes. */
export type Usage = Record<string, unknown>;

/** One retrieved record offered to a model as evidence, with its similarity to the question. */
export interface RetrievalHit {
  id: string;
  text: string;
  source: "cv" | "story";
  score: number;
}
