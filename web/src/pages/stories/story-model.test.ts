import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { StoryDraftSchema } from "@/ai";
import { repos } from "@/data/entity-repo";
import { StorySchema } from "@/data/schemas";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import type { ProxyService } from "@/test/proxy-service";
import {
  blankStoryForm,
  categoryFilterOptions,
  categoryLabel,
  formFromStory,
  mergeDraft,
  saveStory,
  splitLines,
  splitList,
  storyFromForm,
} from "./story-model";

describe("categoryLabel", () => {
  it.each([
    ["production-issue", "Production issue"],
    ["stakeholder", "Stakeholder mgmt"],
    ["incident_review-2", "Incident Review 2"],
    ["  big   win__x ", "Big Win X"],
    ["", ""],
  ])("%j → %j", (id, label) => {
    expect(categoryLabel(id)).toBe(label);
  });
});

describe("list splitting", () => {
  it.each([
    [splitList, "a,\nb,,c\nd", ["a", "b", "c", "d"]],
    [splitList, " ownership , scale ", ["ownership", "scale"]],
    [splitLines, "Why Redis?\n\n  How big?  \n", ["Why Redis?", "How big?"]],
    [splitLines, "one, two", ["one, two"]],
  ])("%o of %j", (split, text, out) => {
    expect(split(text)).toEqual(out);
  });
});

describe("story form", () => {
  it("round-trips a story with every field set through the form", () => {
    const story = StorySchema.parse({
      id: "s1",
      profileId: "p1",
      title: "Cut latency",
      category: "performance",
      tags: ["a", "b"],
      relatedJdSkills: ["Go"],
      technologies: ["Redis", "Postgres"],
      followUpQuestions: ["q1", "q2"],
      redFlags: ["blaming"],
      situation: "S",
      task: "T",
      action: "A",
      result: "R",
      measurableImpact: "-40% p95",
      leadershipAngle: "L",
      technicalDepth: "D",
      versions: { s30: "short", s60: "mid", m2: "long" },
    });
    const form = formFromStory(story);
    expect([form.tags, form.followUpQuestions]).toEqual(["a, b", "q1\nq2"]);
    expect(storyFromForm(form)).toEqual(story);
  });

  it("a draft merge keeps typed fields the draft leaves empty", () => {
    const form = { ...blankStoryForm(), title: "Mine", measurableImpact: "p95 820→490ms", tags: "typed" };
    const draft = StoryDraftSchema.parse({
      title: "Drafted title",
      category: "performance",
      situation: "Slow checkout",
      measurableImpact: "",
      technologies: ["Redis", "Java"],
      followUpQuestions: ["Why Redis?"],
      versions: { s30: "Short", s60: "", m2: "" },
    });
    const merged = mergeDraft(form, draft);
    expect(merged).toMatchObject({
      title: "Drafted title",
      category: "performance",
      situation: "Slow checkout",
      measurableImpact: "p95 820→490ms",
      tags: "typed",
      technologies: "Redis, Java",
      followUpQuestions: "Why Redis?",
      s30: "Short",
      s60: "",
    });
  });

  it("the filter offers the categories in use and always Project", () => {
    const stories = [
      StorySchema.parse({ id: "1", title: "t", category: "growth" }),
      StorySchema.parse({ id: "2", title: "t", category: "incident_review-2" }),
    ];
    expect(categoryFilterOptions(stories).map((o) => o.value)).toEqual(["all", "project", "growth"]);
  });
});

describe("saveStory", () => {
  let native: FakeNative;
  let service: ProxyService;
  beforeEach(() => {
    ({ native, service } = installPageEnv());
  });
  afterEach(() => {
    removeBridge();
  });
  const lastPut = () => native.calls("entity_put").at(-1)?.entity as Record<string, unknown>;

  it("without a profile stores no profile and no parent; with one active it gets that profile", async () => {
    await saveStory(storyFromForm({ ...blankStoryForm(), title: "T", situation: "S", result: "R" }));
    expect([
      lastPut().parentId,
      (lastPut().data as { profileId: unknown }).profileId,
      lastPut().searchText,
      lastPut().embedding,
    ]).toEqual([null, null, "T S R", [1, 0, 0]]);

    await repos.profiles.put({ id: "p1" });
    await saveStory(storyFromForm({ ...blankStoryForm(), title: "T2" }));
    expect([lastPut().parentId, (lastPut().data as { profileId: unknown }).profileId]).toEqual(["p1", "p1"]);
  });

  it("a failed embedding saves the story without one", async () => {
    service.embed = () => {
      throw new Error("embedder down");
    };
    await saveStory(storyFromForm({ ...blankStoryForm(), title: "T" }));
    expect("embedding" in lastPut()).toBe(false);
    expect(await repos.stories.list()).toHaveLength(1);
  });
});
