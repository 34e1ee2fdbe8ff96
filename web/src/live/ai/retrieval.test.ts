import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useApiLogStore } from "@/stores/api-log-store";
import { useSettingsStore } from "@/stores/settings-store";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import type { ProxyService } from "@/test/proxy-service";
import { READ_AHEAD_MS } from "@/lib/read-ahead";
import { prepareEvidence, retrieveEvidence, retrieveEvidenceSafe } from "./retrieval";

let native: FakeNative;
let service: ProxyService;
let found: Record<string, { id: string; data: unknown; score: number }[]>;

beforeEach(() => {
  ({ native, service } = installPageEnv());
  useApiLogStore.getState().clear();
  service.embed = (texts) => texts.map(() => [0.6, 0.8]);
  found = { evidence: [], story: [] };
  native.on("entity_search_hybrid", (args) => (found[String(args.kind)] ?? []).map((h) => ({ ...h, kind: args.kind })));
});
afterEach(() => {
  removeBridge();
});

const evidence = (id: string, score: number, text: unknown) => ({ id, score, data: { id, text } });
const story = (id: string, score: number, data: Record<string, string>) => ({ id, score, data: { id, ...data } });
const entry = () => useApiLogStore.getState().entries.find((e) => e.category === "rag");

describe("retrieveEvidence", () => {
  it("searches both kinds side by side, merges by score and cuts to k", async () => {
    found.evidence = [
      evidence("e1", 0.91, "Led the Kafka migration"),
      evidence("e2", 0.4, "Wrote docs"),
      evidence("e3", 0.7, "Cut p99"),
    ];
    found.story = [
      story("s1", 0.7, { title: "Migration", situation: "", result: "Lag halved" }),
      story("s2", 0.8, { title: "Outage" }),
    ];
    const hits = await retrieveEvidence("How did you scale Kafka?", 4, "p1");
    expect(hits).toEqual([
      { id: "e1", text: "Led the Kafka migration", source: "cv", score: 0.91 },
      { id: "s2", text: "Outage", source: "story", score: 0.8 },
      // Equal scores: evidence before stories.
      { id: "e3", text: "Cut p99", source: "cv", score: 0.7 },
      { id: "s1", text: "Migration — Lag halved", source: "story", score: 0.7 },
    ]);
    const calls = native.calls("entity_search_hybrid");
    expect(calls).toEqual([
      { kind: "evidence", queryVec: [0.6, 0.8], queryText: "How did you scale Kafka?", k: 4, parentId: "p1" },
      { kind: "story", queryVec: [0.6, 0.8], queryText: "How did you scale Kafka?", k: 2, parentId: "p1" },
    ]);
    expect(entry()).toMatchObject({
      category: "rag",
      label: "RAG retrieve",
      status: "ok",
      request: "How did you scale Kafka?",
      response:
        "[cv 0.91] Led the Kafka migration\n[story 0.80] Outage\n[cv 0.70] Cut p99\n[story 0.70] Migration — Lag halved",
      meta: { count: 4, topScore: 0.91, profileId: "p1" },
    });
  });

  it.each([
    [6, 3],
    [5, 3],
    [1, 1],
  ])("k %i asks for %i stories, unrestricted without a profile", async (k, stories) => {
    await retrieveEvidence("q", k);
    expect(native.calls("entity_search_hybrid").map((c) => [c.kind, c.k, c.parentId])).toEqual([
      ["evidence", k, null],
      ["story", stories, null],
    ]);
    expect(entry()).toMatchObject({
      status: "ok",
      response: "(no matches)",
      meta: { count: 0, topScore: 0, profileId: null },
    });
  });

  it("drops blank hits and cuts log lines to 100 characters", async () => {
    const long = "x".repeat(150);
    found.evidence = [evidence("e1", 0.9, "   "), evidence("e2", 0.8, undefined), evidence("e3", 0.5, long)];
    found.story = [story("s1", 0.95, { title: "", situation: "", result: "" })];
    const hits = await retrieveEvidence("q");
    expect(hits.map((h) => h.id)).toEqual(["e3"]);
    expect(entry()?.response).toBe(`[cv 0.50] ${"x".repeat(100)}`);
  });

  it("a search error gives no hits and an error entry", async () => {
    native.fail("entity_search_hybrid", { code: "DB", message: "database is locked" });
    expect(await retrieveEvidence("q")).toEqual([]);
    expect(entry()).toMatchObject({ label: "RAG retrieve", status: "error", error: "database is locked" });
    expect(await retrieveEvidenceSafe("q")).toEqual([]);
  });

  it("no embedding provider gives no hits and an error entry, an empty vector an ok one", async () => {
    useSettingsStore.setState({ accountConnected: false });
    expect(await retrieveEvidence("q")).toEqual([]);
    expect(entry()).toMatchObject({ label: "RAG retrieve", status: "error" });
    expect(native.calls("entity_search_hybrid")).toHaveLength(0);

    useSettingsStore.setState({ accountConnected: true });
    service.embed = (texts) => texts.map(() => []);
    expect(await retrieveEvidence("q2")).toEqual([]);
    expect(entry()).toMatchObject({ status: "ok", response: "(no embedding / no provider)", meta: { count: 0 } });
    expect(native.calls("entity_search_hybrid")).toHaveLength(0);
  });

  it("outside the desktop shell nothing is searched or logged", async () => {
    removeBridge();
    expect(await retrieveEvidence("q")).toEqual([]);
    expect(useApiLogStore.getState().entries).toHaveLength(0);
  });
});

describe("evidence started ahead", () => {
  const searches = () => native.calls("entity_search_hybrid").map((c) => c.queryText);

  it("the next retrieval with the same arguments takes it once; others search on their own", async () => {
    found.evidence = [evidence("e1", 0.9, "Led the Kafka migration")];
    prepareEvidence("What is Kafka?", 6, "p1");
    prepareEvidence("What is Kafka?", 6, "p1");
    await expect.poll(() => searches().length).toBe(2);
    // Another question's retrieval leaves the held one in place.
    await retrieveEvidenceSafe("Other?", 6, "p1");
    await retrieveEvidenceSafe("What is Kafka?", 6, "p2");
    expect(searches()).toHaveLength(6);
    expect((await retrieveEvidenceSafe("What is Kafka?", 6, "p1")).map((h) => h.id)).toEqual(["e1"]);
    expect(searches()).toHaveLength(6);
    await retrieveEvidenceSafe("What is Kafka?", 6, "p1");
    expect(searches()).toHaveLength(8);
  });

  it("is not used once it is older than the read-ahead time", async () => {
    vi.useFakeTimers({ toFake: ["performance"] });
    try {
      prepareEvidence("What is Kafka?");
      await expect.poll(() => searches().length).toBe(2);
      vi.advanceTimersByTime(READ_AHEAD_MS);
      await retrieveEvidenceSafe("What is Kafka?");
      expect(searches()).toHaveLength(4);
    } finally {
      vi.useRealTimers();
    }
  });
});
