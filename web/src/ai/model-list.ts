// The OpenAI models offered in the model pickers: listed with the stored key and sorted into
// chat, embedding and speech-to-text classes.

import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { SETTING_KEYS as K } from "@/settings/settings-keys";
import { fetchOpenAiModelIds } from "./openai";

export interface ModelClasses {
  chat: string[];
  embed: string[];
  stt: string[];
  all: string[];
}

const CHAT_PREFIX = /^(gpt|chatgpt|o1|o3|o4|o\d)/;
const NOT_CHAT = ["tts", "audio", "image", "dall", "moderation", "realtime", "search", "computer-use"];

/** Distinct ids sorted by UTF-16 code units, then split into classes keeping that order. */
export function classifyModels(ids: string[]): ModelClasses {
  const all = [...new Set(ids)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const embed = all.filter((id) => id.includes("embedding"));
  const stt = all.filter((id) => id.includes("whisper") || id.includes("transcribe"));
  const chat = all.filter(
    (id) =>
      CHAT_PREFIX.test(id) && !embed.includes(id) && !stt.includes(id) && !NOT_CHAT.some((word) => id.includes(word)),
  );
  return { chat, embed, stt, all };
}

async function fetchOpenAiModels(key: string): Promise<ModelClasses> {
  return classifyModels(await fetchOpenAiModelIds(key));
}

/** Null outside the shell or with no stored key. */
export async function listOpenAiModels(): Promise<ModelClasses | null> {
  if (!isDesktopShell()) return null;
  const key = await api.secrets.get(K.apiKey);
  if (key === null || key === "") return null;
  return fetchOpenAiModels(key);
}
