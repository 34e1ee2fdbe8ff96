// The AI provider layer as callers see it: the active providers, the proxy token slot, the
// embedding cache and the model listing. Callers never construct a provider themselves.

export { ProviderError, isAbortError } from "./errors";
export { clearProviderCache, getEmbedProvider, getProvider, setProxyToken } from "./choice";
export { clearEmbedCache, embedBatchCached, embedCached } from "./embed-cache";
export { classifyModels, listOpenAiModels, type ModelClasses } from "./model-list";
export type { AiProvider, ChatMessage, ChatRequest, ChatResult } from "./types";
