// The account's OpenAI model list, shared by every model chooser: one cache entry per key and
// provider, fetched only in the shell with a stored key and the direct OpenAI provider.

import { useQuery } from "@tanstack/react-query";
import { listOpenAiModels } from "@/ai/model-list";
import { QUERY_KEYS } from "@/data/query-keys";
import { isDesktopShell } from "@/lib/desktop";
import { useSettingsStore } from "@/stores/settings-store";

/** The prefix of every model-list query; invalidating it makes each chooser list again. */
export const MODEL_LIST_KEY = QUERY_KEYS.openAiModels;

const MODELS_STALE_MS = 5 * 60_000;

export function useModelList() {
  const provider = useSettingsStore((s) => s.provider);
  const hasApiKey = useSettingsStore((s) => s.hasApiKey);
  return useQuery({
    queryKey: [...MODEL_LIST_KEY, hasApiKey, provider],
    queryFn: listOpenAiModels,
    enabled: isDesktopShell() && hasApiKey && provider === "openai",
    staleTime: MODELS_STALE_MS,
  });
}
