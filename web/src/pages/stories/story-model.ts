// STAR stories as the Story Bank edits them: the categories, the editor's form (lists as
// text), the record built from it, the merge of an AI draft, and the save with its search
// text and embedding.

import type { StoryDraft } from "@/ai";
import { embedText } from "@/ai/embed";
import { getActiveProfile, repos } from "@/data/entity-repo";
import { StorySchema, type Story } from "@/data/schemas";
import { newId } from "@/lib/utils";

export const STORY_CATEGORIES = [
  { id: "project", label: "Project" },
  { id: "leadership", label: "Leadership" },
  { id: "conflict", label: "Conflict" },
  { id: "failure", label: "Failure / mistake" },
  { id: "production-issue", label: "Production issue" },
  { id: "ownership", label: "Ownership" },
  { id: "mentoring", label: "Mentoring" },
  { id: "ambiguity", label: "Ambiguity" },
  { id: "stakeholder", label: "Stakeholder mgmt" },
  { id: "performance", label: "Performance / scale" },
  { id: "innovation", label: "Innovation" },
  { id: "delivery", label: "Delivery under pressure" },
  { id: "teamwork", label: "Teamwork" },
  { id: "decision", label: "Hard decision" },
  { id: "growth", label: "Growth / learning" },
] as const;

/** A known category's label; otherwise the id's words, each capitalised. */
export function categoryLabel(category: string): string {
  const known = STORY_CATEGORIES.find((c) => c.id === category);
  if (known !== undefined) return known.label;
  return category
    .split(/[-_\s]+/)
    .filter((piece) => piece !== "")
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join(" ");
}

/** Split at commas and line feeds, pieces trimmed, empty ones dropped. */
export const splitList = (text: string) =>
  text
    .split(/[,\n]/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
/** Split at line feeds, lines trimmed, empty ones dropped. */
export const splitLines = (text: string) =>
  text
    .split("\n")
    .map((p) => p.trim())
    .filter((p) => p !== "");

const TEXT_FIELDS = [
  "title",
  "situation",
  "task",
  "action",
  "result",
  "measurableImpact",
  "leadershipAngle",
  "technicalDepth",
] as const satisfies readonly (keyof Story)[];
const COMMA_LISTS = ["tags", "relatedJdSkills", "technologies"] as const satisfies readonly (keyof Story)[];
const LINE_LISTS = ["followUpQuestions", "redFlags"] as const satisfies readonly (keyof Story)[];
const VERSIONS = ["s30", "s60", "m2"] as const satisfies readonly (keyof Story["versions"])[];

type TextField =
  (typeof TEXT_FIELDS)[number] | (typeof COMMA_LISTS)[number] | (typeof LINE_LISTS)[number] | (typeof VERSIONS)[number];

export type StoryForm = Record<TextField, string> & { id: string | null; profileId: string | null; category: string };

/** A story with the schema's defaults for everything not given. */
const storyWith = (fields: Pick<Story, "id" | "title"> & Partial<Story>): Story => StorySchema.parse(fields);

export function blankStoryForm(): StoryForm {
  return { ...formFromStory(storyWith({ id: "", title: "" })), id: null };
}

export function formFromStory(story: Story): StoryForm {
  const form = { id: story.id, profileId: story.profileId, category: story.category } as StoryForm;
  for (const f of TEXT_FIELDS) form[f] = story[f];
  for (const f of COMMA_LISTS) form[f] = story[f].join(", ");
  for (const f of LINE_LISTS) form[f] = story[f].join("\n");
  for (const v of VERSIONS) form[v] = story.versions[v];
  return form;
}

export function storyFromForm(form: StoryForm): Story {
  const story = storyWith({ id: form.id ?? newId(), profileId: form.profileId, title: "", category: form.category });
  for (const f of TEXT_FIELDS) story[f] = form[f].trim();
  for (const f of COMMA_LISTS) story[f] = splitList(form[f]);
  for (const f of LINE_LISTS) story[f] = splitLines(form[f]);
  for (const v of VERSIONS) story.versions[v] = form[v].trim();
  return story;
}

/** The draft's non-empty values over the form's; everything else stays as typed. */
export function mergeDraft(form: StoryForm, draft: StoryDraft): StoryForm {
  const next: StoryForm = { ...form };
  for (const f of TEXT_FIELDS) if (draft[f] !== "") next[f] = draft[f];
  for (const v of VERSIONS) if (draft.versions[v] !== "") next[v] = draft.versions[v];
  if (draft.category !== "") next.category = draft.category;
  for (const f of COMMA_LISTS) if (draft[f].length > 0) next[f] = draft[f].join(", ");
  for (const f of LINE_LISTS) if (draft[f].length > 0) next[f] = draft[f].join("\n");
  return next;
}

const storySearchText = (story: Story) =>
  [story.title, story.situation, story.result].filter((p) => p !== "").join(" ");

/**
 * Stores the story: embedded by its search text when an embedding can be had (else the stored
 * one stays), and under the active profile when it names none.
 */
export async function saveStory(story: Story): Promise<Story> {
  const searchText = storySearchText(story);
  let embedding: number[] = [];
  try {
    embedding = await embedText(searchText);
  } catch {
    // Saved without a new embedding.
  }
  const profileId = story.profileId ?? (await getActiveProfile())?.id ?? null;
  return repos.stories.put(
    { ...story, profileId },
    {
      searchText,
      ...(embedding.length > 0 ? { embedding } : {}),
      ...(profileId !== null ? { parentId: profileId } : {}),
    },
  );
}

/** The filter's choices: all, the known categories in use, and always "Project". */
export function categoryFilterOptions(stories: readonly Story[]) {
  const used = new Set(stories.map((s) => s.category));
  return [
    { value: "all", label: "All categories" },
    ...STORY_CATEGORIES.filter((c) => c.id === "project" || used.has(c.id)).map((c) => ({
      value: c.id,
      label: c.label,
    })),
  ];
}
