// The AI layer as callers see it: the active providers, the proxy token slot, the
// embedding cache, the model listing and the structured tasks. Callers never construct a
// provider themselves.

export { ProviderError, isAbortError } from "./errors";
export { clearProviderCache, getEmbedProvider, getProvider, prepareProviders, setProxyToken } from "./choice";
export { clearEmbedCache, embedBatchCached, embedCached } from "./embed-cache";
export { classifyModels, listOpenAiModels, type ModelClasses } from "./model-list";
export type { AiProvider, ChatMessage, ChatRequest, ChatResult } from "./types";
export { parseModelJson } from "./parse-json";
export { HARD_RULES } from "./prompts";
export { callStructuredJson } from "./structured";
export * from "./schemas";
export * from "./tasks";
export type { RetrievalHit } from "./types";
