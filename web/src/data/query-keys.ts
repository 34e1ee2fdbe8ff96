// Every query-cache key of the pages, in one place, so that a write refreshes every reader of
// what it changed.

import type { QueryClient } from "@tanstack/react-query";

export const QUERY_KEYS = {
  /** The active candidate profile (`getActiveProfile`). */
  activeProfile: ["active-profile"],
  profiles: ["profiles"],
  jds: ["jds"],
  jdMatches: ["jdMatches"],
  goals: ["goals"],
  stories: ["stories"],
  weaknesses: ["weaknesses"],
  flashcards: ["flashcards"],
  companies: ["companies"],
  interviews: ["interviews"],
  reports: ["reports"],
  /** Under the reports' key, so refreshing the reports refreshes it too. */
  completedSessions: ["reports", "completed-sessions"],
  dbHealth: ["db-health"],
  appInfo: ["app-info"],
  /** The prefix of every model-list query; invalidating it makes each chooser list again. */
  openAiModels: ["openai-models"],
} as const;

/**
 * After any write of the active profile (an import, a save, a re-index, an activation): every
 * page's copy is refetched, since an import replaces the evidence the old copy points at, and
 * so is the profile list, whose names and active mark it changes.
 */
export async function refreshActiveProfile(client: QueryClient): Promise<void> {
  await Promise.all([
    client.invalidateQueries({ queryKey: QUERY_KEYS.activeProfile }),
    client.invalidateQueries({ queryKey: QUERY_KEYS.profiles }),
  ]);
}
