// Choice and caching of the window's chat and embedding providers. An account, while connected,
// wins over a stored key. A provider is reused while its signature (provider, models, effort,
// key or account base) holds; a settings change that alters any of those empties the slots.
// Every provider chats with the stored chat model as `chatModelOf` reads it (trimmed, else the
// default), the one rule of the vision calls too.

import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { ReadAhead } from "@/lib/read-ahead";
import { SETTING_KEYS as K } from "@/settings/settings-keys";
import { useSettingsStore } from "@/stores/settings-store";
import { clearEmbedCache } from "./embed-cache";
import { ProviderError } from "./errors";
import { chatModelOf } from "./models";
import type { AiProvider } from "./types";

interface Slot {
  signature: string;
  provider: AiProvider;
}

let chatSlot: Slot | null = null;
let embedSlot: Slot | null = null;
let proxyToken: string | null = null;

// The provider reads of a live turn, started when its line arrives and shared by its calls.
const ahead = new ReadAhead<{ chat: Promise<AiProvider>; embed: Promise<AiProvider> }>();

const ANTHROPIC_KEY_PREFIX = "sk-ant-";
const BROWSER_PREVIEW = "AI provider unavailable in browser preview.";

function providerSignature(
  provider: string,
  modelChat: string,
  modelEmbed: string,
  reasoningEffort: string,
  keyOrBase: string,
): string {
  return JSON.stringify([provider, modelChat, modelEmbed, reasoningEffort, keyOrBase]);
}

export function clearProviderCache(): void {
  ahead.drop();
  chatSlot = null;
  embedSlot = null;
  proxyToken = null;
}

/** The bearer token the managed-service provider reads at each call. */
export function setProxyToken(token?: string | null): void {
  proxyToken = token ?? null;
}

// The account actions live on the settings store once the account code installed them; until
// then there is nothing to re-mint with.
function refreshToken(): Promise<string | null | undefined> {
  const refresh = useSettingsStore.getState().refreshToken;
  return refresh !== undefined ? refresh() : Promise.resolve(null);
}

async function storedKey(): Promise<string> {
  return (await api.secrets.get(K.apiKey)) ?? "";
}

// The provider classes load with the first call that needs one, not with the start-up bundle.
const loadProxy = () => import("./proxy").then((m) => m.ProxyProvider);
const loadOpenAi = () => import("./openai").then((m) => m.OpenAiProvider);
const loadAnthropic = () => import("./anthropic").then((m) => m.AnthropicProvider);

async function cached(slot: Slot | null, signature: string, make: () => Promise<AiProvider>): Promise<Slot> {
  return slot?.signature === signature ? slot : { signature, provider: await make() };
}

/**
 * Starts reading the chat and embedding providers (their stored key or token) now; calls of
 * `getProvider` and `getEmbedProvider` within a few seconds take these reads instead of
 * making their own command round trip.
 */
export function prepareProviders(): void {
  if (!isDesktopShell()) return;
  const chat = readProvider();
  // After the chat provider, so that one provider both chats and embeds for an OpenAI key.
  const embed = chat.then(readEmbedProvider, readEmbedProvider);
  // A read no call takes is no unhandled rejection; a taken one still throws.
  chat.catch(() => undefined);
  embed.catch(() => undefined);
  ahead.hold({ chat, embed });
}

export function getProvider(): Promise<AiProvider> {
  return ahead.fresh()?.chat ?? readProvider();
}

export function getEmbedProvider(): Promise<AiProvider> {
  return ahead.fresh()?.embed ?? readEmbedProvider();
}

async function readProvider(): Promise<AiProvider> {
  if (!isDesktopShell()) throw new ProviderError("NO_PROVIDER", BROWSER_PREVIEW);
  const s = useSettingsStore.getState();
  if (s.accountConnected) {
    proxyToken = await api.secrets.get(K.accountToken);
    if (!proxyToken) {
      throw new ProviderError("NO_PROVIDER", "Account session missing. Reconnect under Settings → Account.");
    }
    const signature = providerSignature("proxy", s.modelChat, s.modelEmbed, "n/a", s.accountBaseUrl);
    chatSlot = await cached(
      chatSlot,
      signature,
      async () =>
        new (await loadProxy())(
          s.accountBaseUrl,
          () => proxyToken,
          { chat: chatModelOf(s.modelChat), embed: s.modelEmbed },
          () => useSettingsStore.getState().appVersion,
          refreshToken,
        ),
    );
    return chatSlot.provider;
  }
  return keyedProvider(s, await storedKey());
}

type Settings = ReturnType<typeof useSettingsStore.getState>;

/** The chat provider for a stored key already read. */
async function keyedProvider(s: Settings, key: string): Promise<AiProvider> {
  if (key === "") {
    throw new ProviderError(
      "NO_PROVIDER",
      "No AI provider configured. Connect your account under Settings → Account, or add an API key in Settings.",
    );
  }
  const signature = providerSignature(s.provider, s.modelChat, s.modelEmbed, s.reasoningEffort, key);
  chatSlot = await cached(chatSlot, signature, async () =>
    s.provider === "anthropic"
      ? new (await loadAnthropic())(key, { chat: chatModelOf(s.modelChat) })
      : new (await loadOpenAi())(key, { chat: chatModelOf(s.modelChat), embed: s.modelEmbed }, s.reasoningEffort),
  );
  return chatSlot.provider;
}

async function readEmbedProvider(): Promise<AiProvider> {
  if (!isDesktopShell()) throw new ProviderError("NO_PROVIDER", BROWSER_PREVIEW);
  const s = useSettingsStore.getState();
  if (s.accountConnected) return readProvider();
  const key = await storedKey();
  if (key === "") throw new ProviderError("NO_PROVIDER", "No API key configured. Add one in Settings.");
  // The key just read serves the chat provider too: one command round trip, not two, before
  // a question's embedding request leaves.
  if (s.provider !== "anthropic") return keyedProvider(s, key);
  if (key.startsWith(ANTHROPIC_KEY_PREFIX)) {
    throw new ProviderError(
      "NO_EMBEDDER",
      "Anthropic has no embeddings endpoint and no OpenAI key is configured for RAG. Use OpenAI, or add an OpenAI key.",
    );
  }
  // A key without Anthropic's form is taken for an OpenAI key.
  const signature = providerSignature("openai-embed", s.modelChat, s.modelEmbed, s.reasoningEffort, key);
  embedSlot = await cached(
    embedSlot,
    signature,
    async () =>
      new (await loadOpenAi())(key, { chat: chatModelOf(s.modelChat), embed: s.modelEmbed }, s.reasoningEffort),
  );
  return embedSlot.provider;
}

const PROVIDER_FIELDS = [
  "provider",
  "modelChat",
  "modelEmbed",
  "reasoningEffort",
  "hasApiKey",
  "accountConnected",
  "accountBaseUrl",
] as const;
const EMBED_FIELDS = ["modelEmbed", "provider", "hasApiKey", "accountConnected", "accountBaseUrl"] as const;

useSettingsStore.subscribe((next, prev) => {
  if (PROVIDER_FIELDS.some((f) => next[f] !== prev[f])) clearProviderCache();
  if (EMBED_FIELDS.some((f) => next[f] !== prev[f])) clearEmbedCache();
});
