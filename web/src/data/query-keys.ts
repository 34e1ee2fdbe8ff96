// The query-cache keys that more than one page reads, in one place, so that every write
// refreshes every reader.

import type { QueryClient } from "@tanstack/react-query";

export const QUERY_KEYS = {
  /** The active candidate profile (`getActiveProfile`). */
  activeProfile: ["active-profile"],
} as const;

/**
 * After any write of the active profile (an import, a save, a re-index, an activation): every
 * page's copy is refetched, since an import replaces the evidence the old copy points at.
 */
export function refreshActiveProfile(client: QueryClient): Promise<void> {
  return client.invalidateQueries({ queryKey: QUERY_KEYS.activeProfile });
}
