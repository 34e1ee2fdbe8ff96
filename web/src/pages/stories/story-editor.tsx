// The story editor: an optional AI draft from a short seed merged into the form, then every
// field of the story, saved with its search text and embedding.

import { useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { draftStarStory } from "@/ai";
import { Icons } from "@/components/icons";
import { RequireProvider } from "@/components/require-provider";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Field } from "@/components/ui/field";
import { Input } from "@/components/ui/input";
import { NativeSelect } from "@/components/ui/native-select";
import { Textarea } from "@/components/ui/textarea";
import { repos } from "@/data/entity-repo";
import type { Story } from "@/data/schemas";
import {
  blankStoryForm,
  formFromStory,
  mergeDraft,
  saveStory,
  STORY_CATEGORIES,
  storyFromForm,
  type StoryForm,
} from "./story-model";
import { QUERY_KEYS } from "@/data/query-keys";

const MIN_SEED_CHARS = 8;
const CATEGORY_OPTIONS = STORY_CATEGORIES.map((c) => ({ value: c.id, label: c.label }));
const messageOr = (error: unknown, fallback: string) => (error instanceof Error ? error.message : fallback);

export interface StoryEditorProps {
  open: boolean;
  /** The story being edited; null for a new one. */
  story: Story | null;
  onClose: () => void;
}

export function StoryEditor({ open, story, onClose }: StoryEditorProps) {
  const queryClient = useQueryClient();
  const profiles = useQuery({ queryKey: QUERY_KEYS.profiles, queryFn: () => repos.profiles.list() });
  const [form, setForm] = useState<StoryForm>(blankStoryForm);
  const [seed, setSeed] = useState("");
  const [seedCategory, setSeedCategory] = useState("project");
  const [drafting, setDrafting] = useState(false);
  const [draftError, setDraftError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [openedFor, setOpenedFor] = useState<{ open: boolean; story: Story | null }>({ open: false, story: null });
  // Each closing starts a new round: a draft still on its way belongs to the story it was
  // asked for, not to whichever the editor holds when it arrives.
  const round = useRef(0);

  // Each opening fills the form afresh from the story (or blank).
  if (openedFor.open !== open || openedFor.story !== story) {
    setOpenedFor({ open, story });
    if (open) {
      setForm(story === null ? blankStoryForm() : formFromStory(story));
      setSeed("");
      setSeedCategory(story?.category ?? "project");
      setDraftError(null);
      setSaveError(null);
    }
  }

  const set = (field: keyof StoryForm) => (e: { target: { value: string } }) => {
    const value = e.target.value;
    setForm((f) => ({ ...f, [field]: value }));
  };

  async function draft() {
    const mine = round.current;
    setDrafting(true);
    setDraftError(null);
    try {
      const result = await draftStarStory(seed.trim(), seedCategory, []);
      if (mine === round.current) setForm((f) => mergeDraft(f, result));
    } catch (e) {
      if (mine === round.current) setDraftError(messageOr(e, "Draft failed."));
    } finally {
      if (mine === round.current) setDrafting(false);
    }
  }

  function close() {
    round.current++;
    setDrafting(false);
    onClose();
  }

  async function save() {
    setSaving(true);
    setSaveError(null);
    try {
      await saveStory(storyFromForm(form));
      await queryClient.invalidateQueries({ queryKey: QUERY_KEYS.stories });
      close();
    } catch (e) {
      setSaveError(messageOr(e, "Failed to save story."));
    } finally {
      setSaving(false);
    }
  }

  const list = profiles.data ?? [];
  const active = list.find((p) => p.isActive) ?? list[0];
  const profileOptions = list.map((p) => ({
    value: p.id,
    label: `${p.name !== "" ? p.name : p.title !== "" ? p.title : "Untitled profile"}${p.id === active?.id ? " · active" : ""}`,
  }));

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (!next) close();
      }}
    >
      <DialogContent className="max-h-[90vh] overflow-y-auto sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>{story === null ? "New STAR story" : "Edit story"}</DialogTitle>
          <DialogDescription>
            Build a structured story with 30-second, 60-second, and 2-minute versions. Keep results grounded in what you
            actually did — never invent metrics.
          </DialogDescription>
        </DialogHeader>

        <div className="space-y-2 rounded-lg border p-3">
          <p className="text-sm font-medium">Generate from a seed</p>
          <RequireProvider feature="Story generation">
            <div className="space-y-2">
              <Textarea
                aria-label="Seed"
                placeholder="Describe the real situation in a few lines (what happened, your role, the outcome). The AI structures it into STAR — it will not fabricate metrics."
                value={seed}
                onChange={(e) => {
                  setSeed(e.target.value);
                }}
              />
              <div className="flex items-end gap-2">
                <Field htmlFor="seed-category" label="Category" className="flex-1">
                  <NativeSelect
                    id="seed-category"
                    options={CATEGORY_OPTIONS}
                    value={seedCategory}
                    onValueChange={setSeedCategory}
                  />
                </Field>
                <Button
                  variant="secondary"
                  disabled={seed.trim().length < MIN_SEED_CHARS || drafting}
                  onClick={() => void draft()}
                >
                  {drafting ? <Icons.spinner className="animate-spin" /> : <Icons.sparkles />}
                  {drafting ? " Drafting…" : " Draft into editor"}
                </Button>
              </div>
              {draftError !== null && <p className="text-sm text-destructive">{draftError}</p>}
            </div>
          </RequireProvider>
        </div>

        <div className="grid gap-3 sm:grid-cols-2">
          <Field htmlFor="st-title" label="Title">
            <Input id="st-title" placeholder="Cut checkout latency by 40%" value={form.title} onChange={set("title")} />
          </Field>
          <Field htmlFor="st-category" label="Category">
            <NativeSelect
              id="st-category"
              options={CATEGORY_OPTIONS}
              value={form.category}
              onValueChange={(category) => {
                setForm((f) => ({ ...f, category }));
              }}
            />
          </Field>
        </div>
        {list.length > 0 && (
          <Field
            htmlFor="st-profile"
            label="Profile / CV"
            hint="Which CV this story belongs to — used to scope it to the right interview in Live."
          >
            <NativeSelect
              id="st-profile"
              options={profileOptions}
              value={form.profileId ?? active?.id ?? ""}
              onValueChange={(profileId) => {
                setForm((f) => ({ ...f, profileId }));
              }}
            />
          </Field>
        )}
        <Field htmlFor="st-situation" label="Situation">
          <Textarea id="st-situation" value={form.situation} onChange={set("situation")} />
        </Field>
        <Field htmlFor="st-task" label="Task">
          <Textarea id="st-task" value={form.task} onChange={set("task")} />
        </Field>
        <Field htmlFor="st-action" label="Action">
          <Textarea id="st-action" value={form.action} onChange={set("action")} />
        </Field>
        <Field htmlFor="st-result" label="Result">
          <Textarea id="st-result" value={form.result} onChange={set("result")} />
        </Field>
        <Field htmlFor="st-impact" label="Measurable impact" hint="Real numbers only — no invented metrics.">
          <Input
            id="st-impact"
            placeholder="p95 latency 820ms → 490ms; +12% conversion"
            value={form.measurableImpact}
            onChange={set("measurableImpact")}
          />
        </Field>
        <div className="grid gap-3 sm:grid-cols-2">
          <Field htmlFor="st-leadership" label="Leadership angle">
            <Textarea id="st-leadership" value={form.leadershipAngle} onChange={set("leadershipAngle")} />
          </Field>
          <Field htmlFor="st-depth" label="Technical depth">
            <Textarea id="st-depth" value={form.technicalDepth} onChange={set("technicalDepth")} />
          </Field>
        </div>
        <div className="grid gap-3 sm:grid-cols-3">
          <Field htmlFor="st-tags" label="Tags" hint="Comma or newline separated.">
            <Textarea id="st-tags" placeholder="ownership, scale" value={form.tags} onChange={set("tags")} />
          </Field>
          <Field htmlFor="st-skills" label="Related JD skills" hint="Comma separated.">
            <Textarea
              id="st-skills"
              placeholder="caching, profiling"
              value={form.relatedJdSkills}
              onChange={set("relatedJdSkills")}
            />
          </Field>
          <Field htmlFor="st-tech" label="Technologies" hint="Comma separated.">
            <Textarea
              id="st-tech"
              placeholder="Java, Redis, k8s"
              value={form.technologies}
              onChange={set("technologies")}
            />
          </Field>
        </div>
        <div className="space-y-3">
          <p className="text-sm font-medium">Versions</p>
          <Field htmlFor="st-s30" label="30 seconds" hint="The elevator version — punchy, outcome-first.">
            <Textarea id="st-s30" value={form.s30} onChange={set("s30")} />
          </Field>
          <Field htmlFor="st-s60" label="60 seconds" hint="Balanced STAR for most behavioral rounds.">
            <Textarea id="st-s60" value={form.s60} onChange={set("s60")} />
          </Field>
          <Field htmlFor="st-m2" label="2 minutes" hint="Deep version with technical detail and trade-offs.">
            <Textarea id="st-m2" value={form.m2} onChange={set("m2")} />
          </Field>
        </div>
        <div className="grid gap-3 sm:grid-cols-2">
          <Field
            htmlFor="st-followups"
            label="Follow-up questions"
            hint="One per line — likely probes from the interviewer."
          >
            <Textarea id="st-followups" value={form.followUpQuestions} onChange={set("followUpQuestions")} />
          </Field>
          <Field htmlFor="st-redflags" label="Red flags to avoid" hint="One per line — traps that weaken this story.">
            <Textarea id="st-redflags" value={form.redFlags} onChange={set("redFlags")} />
          </Field>
        </div>

        <DialogFooter className="items-center">
          {saveError !== null && <p className="mr-auto text-sm text-destructive">{saveError}</p>}
          <Button variant="outline" onClick={close}>
            Cancel
          </Button>
          <Button disabled={form.title.trim() === "" || saving} onClick={() => void save()}>
            {saving ? (
              <>
                <Icons.spinner className="animate-spin" /> Saving…
              </>
            ) : story === null ? (
              "Create story"
            ) : (
              "Save changes"
            )}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
