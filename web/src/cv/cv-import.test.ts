import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { repos } from "@/data/entity-repo";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { selectCvImporting, useLiveActivityStore } from "@/stores/live-activity-store";
import { standInForFile } from "@/test/ai-stand-in";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import type { ProxyService } from "@/test/proxy-service";
import { uploadCvForLive } from "@/live/hooks/use-interview-context";
import { CV_IMPORT_ERRORS, CvImportCancelledError, extractAndImportCv, importCvFile, readCvFile } from "./cv-import";

const server = standInForFile();
let native: FakeNative;
let service: ProxyService;

beforeEach(() => {
  ({ native, service } = installPageEnv());
  service.embed = (texts) => texts.map(() => [1, 0]);
});
afterEach(() => {
  removeBridge();
});

const file = (text: string) => new File([text], "cv.txt");

describe("importCvFile", () => {
  it.each([
    ["a file without text", " \n\n ", CV_IMPORT_ERRORS.noText],
    ["a text under 20 characters", "  nineteen chars ok \n", CV_IMPORT_ERRORS.tooShort],
  ])("refuses %s before any AI call", async (_case, text, message) => {
    await expect(importCvFile(file(text))).rejects.toThrow(message);
    expect(service.bodies()).toEqual([]);
    expect(native.entities.size).toBe(0);
  });

  it("stores nothing when the model returns an empty profile", async () => {
    service.script(JSON.stringify({ profile: {} }));
    await expect(importCvFile(file("Twenty-plus characters of CV text here"))).rejects.toThrow(
      CV_IMPORT_ERRORS.emptyProfile,
    );
    expect(service.bodies()).toHaveLength(1);
    expect(native.entities.size).toBe(0);
  });

  it("refuses a second import while one is on its way, before any AI call of its own", async () => {
    service.script(JSON.stringify({ profile: { name: "Jane Doe" }, evidence: [{ text: "Cut p95 latency by 40%" }] }));
    const release = native.hold("proxy_post");
    const first = importCvFile(file("Jane Doe — cut p95 latency by 40% at Acme."));
    await vi.waitFor(() => {
      expect(native.calls("proxy_post")).toHaveLength(1);
    });
    await expect(
      uploadCvForLive(new File(["John Roe — ran the Kafka migration at Initech."], "other.txt")),
    ).rejects.toThrow(CV_IMPORT_ERRORS.importRunning);
    expect(native.calls("proxy_post")).toHaveLength(1);
    release();
    expect((await first).name).toBe("Jane Doe");
    expect((await repos.profiles.list()).map((p) => [p.name, p.isActive])).toEqual([["Jane Doe", true]]);
  });

  it("imports the extraction as the active profile with its CV text", async () => {
    service.script(JSON.stringify({ profile: { name: "Jane Doe" }, evidence: [{ text: "Cut p95 latency by 40%" }] }));
    const profile = await importCvFile(file("Jane Doe — cut p95 latency by 40% at Acme."));
    expect([profile.name, profile.isActive]).toEqual(["Jane Doe", true]);
    const cvs = await repos.cvs.list();
    expect(cvs.map((cv) => [cv.profileId, cv.fileName, cv.docType])).toEqual([[profile.id, "cv.txt", "txt"]]);
  });
});

describe("the live page's CV upload", () => {
  it.each([
    ["a file without text", " \n\n ", "No readable text found — try a text-based PDF, .docx, or .txt."],
    [
      "a text under 20 characters",
      "  nineteen chars ok \n",
      "No readable text found — try a text-based PDF, .docx, or .txt.",
    ],
  ])("refuses %s in its own words", async (_case, text, message) => {
    await expect(uploadCvForLive(file(text))).rejects.toThrow(message);
    expect(native.entities.size).toBe(0);
  });

  it("words an empty extraction its own way", async () => {
    service.script(JSON.stringify({ profile: {} }));
    await expect(uploadCvForLive(file("Twenty-plus characters of CV text here"))).rejects.toThrow(
      "The model returned an empty profile — check your chat model in Settings → Logs.",
    );
  });
});

describe("a CV import on a direct key whose request never settles", () => {
  const CV = "Jane Doe — cut p95 latency by 40% at Acme.";
  const activity = () => useLiveActivityStore.getState();

  beforeEach(() => {
    native.secrets.set("ai.apiKey", "sk-cv-import-0123456789abcdef");
    useSettingsStore.setState({
      ...INITIAL_SETTINGS,
      hasApiKey: true,
      providerReady: true,
      provider: "openai",
      modelChat: "gpt-4o",
    });
    server.script({ hang: true });
  });

  /** Starts an import of CV and waits until its extraction request reached the stand-in. */
  async function importWaiting(timeLimitMs?: number) {
    const outcome = extractAndImportCv(await readCvFile(file(CV)), timeLimitMs).then(
      (profile) => ({ ok: true as const, profile }),
      (error: unknown) => ({ ok: false as const, error }),
    );
    await vi.waitFor(() => {
      expect(server.requests.filter((r) => r.method === "POST")).toHaveLength(1);
    });
    expect(selectCvImporting(activity())).toBe(true);
    // Wrapped: an async function returning the promise itself would wait for it.
    return { outcome };
  }

  /** The lock is free again: a next import runs and stores its profile. */
  async function nextImportRuns() {
    expect([selectCvImporting(activity()), activity().cvImportFile, activity().cancelCvImport]).toEqual([
      false,
      null,
      null,
    ]);
    server.script({ json: { choices: [{ message: { content: JSON.stringify({ profile: { name: "Jane Doe" } }) } }] } });
    expect((await importCvFile(file(CV))).name).toBe("Jane Doe");
  }

  it("is cancelled: it ends at once with nothing stored, and frees Extract, the live upload and Start", async () => {
    const { outcome } = await importWaiting();
    const cancel = activity().cancelCvImport;
    expect(cancel).not.toBeNull();
    cancel?.();
    const result = await outcome;
    expect(result).toMatchObject({ ok: false });
    expect(result.ok ? null : result.error).toBeInstanceOf(CvImportCancelledError);
    expect(native.entities.size).toBe(0);
    await nextImportRuns();
  });

  it("ends after its time limit, saying so, with nothing stored", async () => {
    const { outcome } = await importWaiting(200);
    expect(await outcome).toMatchObject({ ok: false, error: { message: CV_IMPORT_ERRORS.timedOut } });
    expect(native.entities.size).toBe(0);
    await nextImportRuns();
  });
});
