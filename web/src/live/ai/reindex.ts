// Re-embedding of the active profile's evidence and of every story, one record after another,
// so that the hybrid search finds them under the current embedding model.

import { embedText } from "@/ai/embed";
import { getActiveProfile, repos } from "@/data/entity-repo";

const joined = (parts: string[]) => parts.filter((p) => p !== "").join(" ");

/** The number of records stored; a failure stops the work and propagates. */
export async function reindexProfile(): Promise<number> {
  const profile = await getActiveProfile();
  if (profile === null) return 0;
  let stored = 0;
  for (const item of profile.evidence) {
    const embedding = await embedText(item.text);
    await repos.evidence.put(
      { ...item, profileId: profile.id },
      { parentId: profile.id, searchText: item.text, embedding },
    );
    stored++;
  }
  for (const story of await repos.stories.list()) {
    const searchText = joined([story.title, story.situation, story.action, story.result, story.measurableImpact]);
    const embedding = await embedText(searchText);
    await repos.stories.put(story, {
      searchText,
      embedding,
      ...(story.profileId !== null ? { parentId: story.profileId } : {}),
    });
    stored++;
  }
  return stored;
}
