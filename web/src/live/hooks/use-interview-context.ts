// The live page's interview preparation: which profile, job description, instruction and
// grounding strictness a session uses, turned into a SessionContext at start.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { extractJd } from "@/ai/tasks";
import { CV_IMPORT_ERRORS, CvImportCancelledError, importCvFile } from "@/cv/cv-import";
import { embedText, embedTexts } from "@/ai/embed";
import { getActiveProfile, goalRepo, repos } from "@/data/entity-repo";
import type { Goal, Jd, Profile } from "@/data/schemas";
import { newId, nowIso } from "@/lib/utils";
import {
  buildEchoNames,
  buildTerminologyPrompt,
  indexProfileForLive,
  savePastedJd,
  summarizeJdForRole,
  type ContextDeps,
  type SessionContext,
} from "@/live/engine/context";
import { selectCvImporting, useLiveActivityStore } from "@/stores/live-activity-store";
import { useSettingsStore } from "@/stores/settings-store";

export type JdMode = "none" | "select" | "paste";

export interface InterviewContextDeps extends ContextDeps {
  listGoals(): Promise<Goal[]>;
  putGoal(goal: Goal): Promise<unknown>;
  getActiveProfile(): Promise<Profile | null>;
  /** The stored text of a setting of the preparation, null without a row. */
  getSetting(property: ContextSetting): Promise<string | null>;
  setSetting(property: ContextSetting, value: string): Promise<unknown>;
  uploadCv(file: File): Promise<Profile>;
  nowIso(): string;
}

/** The settings the preparation reads and writes. */
export type ContextSetting = "language" | "sttPrompt" | "sttEchoNames";

export const desktopContextDeps = (): InterviewContextDeps => ({
  repos,
  embedTexts,
  embedText,
  extractJd,
  newId,
  nowIso,
  listGoals: () => goalRepo.list(),
  putGoal: (goal) => goalRepo.put(goal),
  getActiveProfile,
  getSetting: (property) => Promise.resolve(useSettingsStore.getState().storedText(property) ?? null),
  setSetting: (property, value) => useSettingsStore.getState().setSettings({ [property]: value }),
  uploadCv: uploadCvForLive,
});

// The live page words the refusals of a CV upload its own way.
const LIVE_UPLOAD_ERRORS = new Map<string, string>([
  [CV_IMPORT_ERRORS.noText, "No readable text found — try a text-based PDF, .docx, or .txt."],
  [CV_IMPORT_ERRORS.tooShort, "No readable text found — try a text-based PDF, .docx, or .txt."],
  [CV_IMPORT_ERRORS.emptyProfile, "The model returned an empty profile — check your chat model in Settings → Logs."],
]);

export async function uploadCvForLive(file: File): Promise<Profile> {
  try {
    return await importCvFile(file);
  } catch (error) {
    const live = error instanceof Error ? LIVE_UPLOAD_ERRORS.get(error.message) : undefined;
    throw live === undefined ? error : new Error(live);
  }
}

const messageOf = (e: unknown, fallback: string) => (e instanceof Error ? e.message : fallback);

export function useInterviewContext(
  makeDeps: () => InterviewContextDeps = desktopContextDeps,
  /** Told after an uploaded CV became the active profile. */
  onProfileImported?: () => void,
) {
  const [deps] = useState(makeDeps);
  const imported = useRef(onProfileImported);
  useLayoutEffect(() => {
    imported.current = onProfileImported;
  });
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [jds, setJds] = useState<Jd[]>([]);
  const [selectedProfileId, setSelectedProfileId] = useState("");
  const [jdMode, setJdMode] = useState<JdMode>("none");
  const [selectedJdId, setSelectedJdId] = useState("");
  const [jdPaste, setJdPaste] = useState("");
  const [instruction, setInstruction] = useState("");
  const [language, setLanguageState] = useState("auto");
  const [threshold, setThreshold] = useState(() => useSettingsStore.getState().retrievalThreshold);
  const [preparing, setPreparing] = useState(false);
  const [uploadBusy, setUploadBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    const [p, j] = await Promise.all([
      deps.repos.profiles.list().catch(() => []),
      deps.repos.jds.list().catch(() => []),
    ]);
    setProfiles(p);
    setJds(j);
    return { profiles: p, jds: j };
  }, [deps]);

  const setLanguage = useCallback(
    (value: string) => {
      setLanguageState(value);
      void deps.setSetting("language", value === "auto" ? "" : value).catch(() => undefined);
    },
    [deps],
  );

  useEffect(() => {
    mounted.current = true;
    void (async () => {
      const lists = await refresh();
      if (!mounted.current) return;
      const stored = await deps.getSetting("language").catch(() => null);
      if (stored) setLanguage(stored);
      const fallback = lists.profiles.find((p) => p.isActive) ?? lists.profiles[0];
      try {
        const goal = (await deps.listGoals())[0];
        if (goal) {
          const known = lists.profiles.some((p) => p.id === goal.profileId);
          if (known && goal.profileId) setSelectedProfileId(goal.profileId);
          else if (fallback) setSelectedProfileId(fallback.id);
          if (goal.jdId && lists.jds.some((j) => j.id === goal.jdId)) {
            setSelectedJdId(goal.jdId);
            setJdMode("select");
          }
          if (goal.companyNotes) setInstruction(goal.companyNotes);
          return;
        }
      } catch {
        // Without goals the fallback profile is preselected.
      }
      if (fallback) setSelectedProfileId(fallback.id);
    })();
    return () => {
      mounted.current = false;
    };
  }, [deps, refresh, setLanguage]);

  // A CV imported elsewhere (the CV page) is the new active profile: the lists show it, and a
  // selection that was the former active profile moves on to it.
  const latest = useRef({ profiles, selectedProfileId });
  useLayoutEffect(() => {
    latest.current = { profiles, selectedProfileId };
  });
  const importing = useLiveActivityStore(selectCvImporting);
  const wasImporting = useRef(importing);
  useEffect(() => {
    const ended = wasImporting.current && !importing;
    wasImporting.current = importing;
    if (!ended) return;
    const { profiles: before, selectedProfileId: selected } = latest.current;
    const followsActive = selected === "" || before.find((p) => p.isActive)?.id === selected;
    void refresh().then((lists) => {
      const active = lists.profiles.find((p) => p.isActive);
      if (followsActive && active && mounted.current) setSelectedProfileId(active.id);
    });
  }, [importing, refresh]);

  const uploadCv = useCallback(
    async (file: File) => {
      // A start under way, like a session, holds the profile an import would replace.
      if (useLiveActivityStore.getState().active) return;
      setError(null);
      setUploadBusy(true);
      try {
        const profile = await deps.uploadCv(file);
        imported.current?.();
        await refresh();
        setSelectedProfileId(profile.id);
      } catch (e) {
        // A cancelled upload stores nothing and needs no words.
        if (!(e instanceof CvImportCancelledError)) setError(messageOf(e, "CV upload failed."));
      } finally {
        setUploadBusy(false);
      }
    },
    [deps, refresh],
  );

  const resolve = useCallback(async (): Promise<SessionContext | null> => {
    setError(null);
    setPreparing(true);
    try {
      const profileId = selectedProfileId || ((await deps.getActiveProfile())?.id ?? null);
      if (profileId) await indexProfileForLive(deps, profileId);
      let jd: Jd | null = null;
      if (jdMode === "select" && selectedJdId) {
        jd = await deps.repos.jds.get(selectedJdId);
      } else if (jdMode === "paste" && jdPaste.trim()) {
        jd = await savePastedJd(deps, jdPaste.trim());
        await refresh();
        setSelectedJdId(jd.id);
        setJdMode("select");
        setJdPaste("");
      }
      const roleContext = summarizeJdForRole(jd);
      const trimmed = instruction.trim();
      const profile = profileId ? await deps.repos.profiles.get(profileId).catch(() => null) : null;
      await deps.setSetting("sttPrompt", buildTerminologyPrompt(profile, jd)).catch(() => undefined);
      await deps.setSetting("sttEchoNames", buildEchoNames(profile, jd)).catch(() => undefined);
      const stored = await deps.getSetting("language").catch(() => null);
      const chosen =
        stored && stored.trim() !== "" && stored !== "__redacted__"
          ? stored.trim()
          : language === "auto"
            ? ""
            : language;
      await deps.setSetting("language", chosen).catch(() => undefined);
      void deps
        .putGoal({
          id: deps.newId(),
          role: jd ? (jd.title !== "" ? jd.title : (jd.extracted?.roleTitle ?? "")) : "",
          profileId,
          jdId: jd?.id ?? null,
          companyNotes: trimmed,
          createdAt: deps.nowIso(),
        })
        .catch(() => undefined);
      return { profileId, jdId: jd?.id ?? null, roleContext, instruction: trimmed, threshold, language: chosen };
    } catch (e) {
      setError(messageOf(e, "Could not prepare the interview context."));
      return null;
    } finally {
      setPreparing(false);
    }
  }, [deps, selectedProfileId, jdMode, selectedJdId, jdPaste, instruction, language, threshold, refresh]);

  return {
    profiles,
    jds,
    selectedProfileId,
    setSelectedProfileId,
    jdMode,
    setJdMode,
    selectedJdId,
    setSelectedJdId,
    jdPaste,
    setJdPaste,
    instruction,
    setInstruction,
    language,
    setLanguage,
    threshold,
    setThreshold,
    preparing,
    uploadBusy,
    error,
    uploadCv,
    resolve,
    refresh,
  };
}

export type InterviewContextState = ReturnType<typeof useInterviewContext>;
