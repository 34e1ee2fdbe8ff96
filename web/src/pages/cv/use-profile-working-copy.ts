// The working copy of the active profile behind its editor: the edits, the unsaved-changes
// check, the save that re-embeds only the changed evidence, and the full re-embedding.

import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { embeddedTextsOf, evidenceChanges, saveProfileEdits } from "@/cv/profile";
import { refreshActiveProfile } from "@/data/query-keys";
import type { Profile } from "@/data/schemas";
import { reindexProfile } from "@/live/ai";

/** A copy that shares no list or nested record with the stored profile. */
function copyProfile(profile: Profile): Profile {
  return {
    ...profile,
    contact: { ...profile.contact, links: [...profile.contact.links] },
    highlights: [...profile.highlights],
    weakAreas: [...profile.weakAreas],
    skills: profile.skills.map((s) => ({ ...s })),
    evidence: profile.evidence.map((e) => ({ ...e, tags: [...e.tags] })),
  };
}

const SAVE_FALLBACK = "Could not save changes. Saving requires the desktop app.";
const messageOf = (error: unknown) => (error instanceof Error ? error.message : SAVE_FALLBACK);

/** The editor's working copy of `profile`; a new stored profile replaces it. */
export function useProfileWorkingCopy(profile: Profile) {
  const queryClient = useQueryClient();
  const [source, setSource] = useState(profile);
  const [working, setWorking] = useState(() => copyProfile(profile));
  const [embedded, setEmbedded] = useState(() => embeddedTextsOf(profile));
  const [saved, setSaved] = useState(false);
  const [reindexCount, setReindexCount] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const [reindexing, setReindexing] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [reindexError, setReindexError] = useState<string | null>(null);

  // A fresh stored profile (after a save, reindex or any refresh) replaces the working copy.
  if (profile !== source) {
    setSource(profile);
    setWorking(copyProfile(profile));
    setEmbedded(embeddedTextsOf(profile));
  }

  const dirty = JSON.stringify(working) !== JSON.stringify(profile);
  const edit = (change: (p: Profile) => Profile) => {
    setWorking((p) => change(p));
    setSaved(false);
  };
  const refresh = () => refreshActiveProfile(queryClient);

  async function save() {
    setSaving(true);
    setSaveError(null);
    try {
      const { reembedIds, removedIds } = evidenceChanges(working.evidence, embedded);
      const stored = await saveProfileEdits(working, reembedIds, removedIds);
      setEmbedded(embeddedTextsOf(stored));
      setSaved(true);
      setReindexCount(null);
      await refresh();
    } catch (error) {
      setSaveError(messageOf(error));
    } finally {
      setSaving(false);
    }
  }

  async function reindex() {
    setReindexing(true);
    setReindexError(null);
    try {
      setReindexCount(await reindexProfile());
      await refresh();
    } catch (error) {
      setReindexError(messageOf(error));
    } finally {
      setReindexing(false);
    }
  }

  const error = saveError ?? reindexError;
  const reset = () => {
    setWorking(copyProfile(profile));
    setSaved(false);
  };

  return { working, edit, reset, dirty, embedded, saved, saving, reindexing, reindexCount, error, save, reindex };
}
