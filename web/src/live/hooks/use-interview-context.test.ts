import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { JdSchema, ProfileSchema, type Goal } from "@/data/schemas";
import { SETTING_KEYS } from "@/settings/settings-keys";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { useInterviewContext, type ContextSetting, type InterviewContextDeps } from "./use-interview-context";

function fakeDeps(opts: { goals?: Goal[]; language?: string | null } = {}) {
  const profiles = [
    ProfileSchema.parse({ id: "p-old", name: "Old", isActive: false }),
    ProfileSchema.parse({ id: "p-act", name: "Ada", isActive: true, skills: [{ name: "Kafka" }] }),
  ];
  const jds = [JdSchema.parse({ id: "j1", title: "Staff Engineer", companyName: "Initech" })];
  const settings = new Map<string, string>();
  if (opts.language != null) settings.set("ai.language", opts.language);
  const goals: Goal[] = [...(opts.goals ?? [])];
  const list = <T>(rows: T[]) => ({
    list: () => Promise.resolve(rows),
    get: (id: string) => Promise.resolve(rows.find((r) => (r as { id: string }).id === id) ?? null),
    put: vi.fn((item: T) => {
      rows.push(item);
      return Promise.resolve(item);
    }),
  });
  let n = 0;
  const deps = {
    repos: { profiles: list(profiles), jds: list(jds), evidence: list([]), stories: list([]) },
    embedTexts: vi.fn(() => Promise.resolve([])),
    embedText: vi.fn(() => Promise.resolve([])),
    extractJd: vi.fn(() => new Promise(() => undefined)),
    newId: () => `n${String(++n)}`,
    nowIso: () => "2026-01-01T00:00:00.000Z",
    listGoals: () => Promise.resolve(goals),
    putGoal: vi.fn((g: Goal) => {
      goals.unshift(g);
      return Promise.resolve(g);
    }),
    getActiveProfile: () => Promise.resolve(profiles[1] ?? null),
    // The stored rows by key, as the settings store holds them.
    getSetting: (property: ContextSetting) => Promise.resolve(settings.get(SETTING_KEYS[property]) ?? null),
    setSetting: (property: ContextSetting, value: string) => {
      settings.set(SETTING_KEYS[property], value);
      return Promise.resolve(null);
    },
    uploadCv: () => Promise.reject(new Error("No readable text found — try a text-based PDF, .docx, or .txt.")),
  } as unknown as InterviewContextDeps;
  return { deps, settings, goals, profiles };
}

afterEach(() => {
  useLiveActivityStore.setState({ active: false, session: false, starting: false, cvImports: 0 });
});

describe("useInterviewContext", () => {
  it("preselects from the newest goal, falling back to the active profile when its profile is gone", async () => {
    const goal: Goal = {
      id: "g",
      role: "",
      profileId: "deleted",
      jdId: "j1",
      companyNotes: "Stress impact",
      createdAt: "x",
    };
    const { deps } = fakeDeps({ goals: [goal] });
    const { result } = renderHook(() => useInterviewContext(() => deps));
    await waitFor(() => {
      expect(result.current.selectedProfileId).toBe("p-act");
    });
    expect([result.current.jdMode, result.current.selectedJdId, result.current.instruction]).toEqual([
      "select",
      "j1",
      "Stress impact",
    ]);
  });

  it("resolves a session: stored language wins, prompt settings written, goal saved", async () => {
    const { deps, settings, goals } = fakeDeps({ language: "de" });
    const { result } = renderHook(() => useInterviewContext(() => deps));
    await waitFor(() => {
      expect(result.current.selectedProfileId).toBe("p-act");
    });
    act(() => {
      result.current.setJdMode("select");
      result.current.setSelectedJdId("j1");
      result.current.setInstruction("  Be concise ");
    });
    let ctx: Awaited<ReturnType<typeof result.current.resolve>> = null;
    await act(async () => {
      ctx = await result.current.resolve();
    });
    expect(ctx).toEqual({
      profileId: "p-act",
      jdId: "j1",
      roleContext: "Role: Staff Engineer\nCompany: Initech",
      instruction: "Be concise",
      threshold: 0.62,
      language: "de",
    });
    expect([settings.get("ai.stt.prompt"), settings.get("ai.stt.echoNames")]).toEqual([
      "Terminology: Ada, Kafka, Initech",
      "Ada, Staff Engineer, Initech",
    ]);
    expect(goals[0]).toMatchObject({
      role: "Staff Engineer",
      profileId: "p-act",
      jdId: "j1",
      companyNotes: "Be concise",
    });
  });

  it("a language chosen on the page replaces the stored one; auto is stored as empty", async () => {
    const { deps } = fakeDeps({ language: "de" });
    const { result } = renderHook(() => useInterviewContext(() => deps));
    await waitFor(() => {
      expect(result.current.language).toBe("de");
    });
    act(() => {
      result.current.setLanguage("fr");
    });
    let ctx: Awaited<ReturnType<typeof result.current.resolve>> = null;
    await act(async () => {
      ctx = await result.current.resolve();
    });
    expect(ctx).toMatchObject({ language: "fr" });
    act(() => {
      result.current.setLanguage("auto");
    });
    await act(async () => {
      ctx = await result.current.resolve();
    });
    expect(ctx).toMatchObject({ language: "" });
  });

  it("a pasted job description is saved and selected; upload failures show their message", async () => {
    const { deps } = fakeDeps();
    const { result } = renderHook(() => useInterviewContext(() => deps));
    await waitFor(() => {
      expect(result.current.selectedProfileId).toBe("p-act");
    });
    act(() => {
      result.current.setJdMode("paste");
      result.current.setJdPaste("\n  Platform Lead at Hooli \nDetails");
    });
    let ctx: Awaited<ReturnType<typeof result.current.resolve>> = null;
    await act(async () => {
      ctx = await result.current.resolve();
    });
    expect(ctx).toMatchObject({ roleContext: "Role: Platform Lead at Hooli" });
    expect([result.current.jdMode, result.current.jdPaste, result.current.jds.length]).toEqual(["select", "", 2]);
    await act(() => result.current.uploadCv(new File(["x"], "cv.txt")));
    expect([result.current.error, result.current.uploadBusy]).toEqual([
      "No readable text found — try a text-based PDF, .docx, or .txt.",
      false,
    ]);
  });

  it.each([
    ["a start verifies or prepares", true, false],
    ["a session runs", false, true],
  ])("takes no CV while %s", async (_name, starting, session) => {
    const { deps } = fakeDeps();
    const upload = vi.spyOn(deps, "uploadCv");
    const { result } = renderHook(() => useInterviewContext(() => deps));
    await waitFor(() => {
      expect(result.current.selectedProfileId).toBe("p-act");
    });
    const { setStarting, setSession } = useLiveActivityStore.getState();
    setStarting(starting);
    setSession(session);
    await act(() => result.current.uploadCv(new File(["Jane Doe — backend engineer, Go."], "cv.txt")));
    expect([upload.mock.calls.length, result.current.uploadBusy, result.current.error]).toEqual([0, false, null]);
  });

  it.each([
    ["the active profile follows the imported one", "p-act", "p-new"],
    ["another chosen profile stays", "p-old", "p-old"],
  ])("after a CV import elsewhere the lists are read again; %s", async (_name, chosen, after) => {
    const { deps, profiles } = fakeDeps();
    const { result } = renderHook(() => useInterviewContext(() => deps));
    await waitFor(() => {
      expect(result.current.selectedProfileId).toBe("p-act");
    });
    act(() => {
      result.current.setSelectedProfileId(chosen);
    });
    let done: (() => void) | undefined;
    act(() => {
      done = useLiveActivityStore.getState().beginCvImport();
    });
    vi.spyOn(deps.repos.profiles, "list").mockResolvedValue([
      ProfileSchema.parse({ id: "p-new", name: "Jane", isActive: true }),
      ...profiles.map((p) => ({ ...p, isActive: false })),
    ]);
    act(() => {
      done?.();
    });
    await waitFor(() => {
      expect(result.current.profiles.map((p) => p.id)).toEqual(["p-new", "p-old", "p-act"]);
    });
    expect(result.current.selectedProfileId).toBe(after);
  });
});
