import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { repos } from "@/data/entity-repo";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import type { ProxyService } from "@/test/proxy-service";
import { reindexProfile } from "./reindex";

let native: FakeNative;
let service: ProxyService;

beforeEach(() => {
  ({ native, service } = installPageEnv());
  service.embed = (texts) => texts.map((t) => [t.length, 1]);
});
afterEach(() => {
  removeBridge();
});

const puts = () => native.calls("entity_put").map((c) => c.entity as Record<string, unknown>);

describe("reindexProfile", () => {
  it("without a profile stores nothing", async () => {
    await repos.stories.put({ id: "s1", title: "Orphan" });
    native.bridge.calls.length = 0;
    expect(await reindexProfile()).toBe(0);
    expect(puts()).toEqual([]);
  });

  it("re-embeds the active profile's evidence and every story", async () => {
    await repos.profiles.put({ id: "p0", isActive: false, evidence: [{ id: "x", text: "Not me" }] });
    await repos.profiles.put({
      id: "p1",
      evidence: [
        { id: "e1", text: "Led the Kafka migration", tags: ["kafka"] },
        { id: "e2", text: "Cut p99 by 40%" },
      ],
    });
    await repos.stories.put(
      {
        id: "s1",
        profileId: "p1",
        title: "Migration",
        situation: "Lagging",
        result: "Halved lag",
        measurableImpact: "50%",
      },
      { parentId: "p1" },
    );
    await repos.stories.put({ id: "s2", title: "Orphan story", action: "Wrote it" });
    native.bridge.calls.length = 0;

    expect(await reindexProfile()).toBe(4);
    const stored = puts();
    expect(stored.slice(0, 2).map((p) => [p.kind, p.id, p.parentId, p.searchText, p.embedding])).toEqual([
      ["evidence", "e1", "p1", "Led the Kafka migration", [23, 1]],
      ["evidence", "e2", "p1", "Cut p99 by 40%", [14, 1]],
    ]);
    expect(stored[0]?.data).toMatchObject({
      id: "e1",
      text: "Led the Kafka migration",
      tags: ["kafka"],
      profileId: "p1",
    });
    // Each story stored unchanged under its own profile.
    const stories: Record<string, unknown> = {};
    for (const p of stored.slice(2)) stories[String(p.id)] = [p.kind, p.parentId, p.searchText, p.embedding];
    expect(stories).toEqual({
      s1: ["story", "p1", "Migration Lagging Halved lag 50%", [32, 1]],
      s2: ["story", null, "Orphan story Wrote it", [21, 1]],
    });
    expect(stored[2]?.data).toEqual((await repos.stories.get(String(stored[2]?.id))) ?? "missing");
  });

  it("a failure stops the work and keeps what was stored", async () => {
    await repos.profiles.put({
      id: "p1",
      evidence: [
        { id: "e1", text: "first" },
        { id: "e2", text: "second" },
      ],
    });
    native.bridge.calls.length = 0;
    service.embed = (texts) => {
      if (texts.includes("second")) throw new Error("embedding service down");
      return texts.map(() => [1]);
    };
    await expect(reindexProfile()).rejects.toThrow();
    expect(puts().map((p) => p.id)).toEqual(["e1"]);
  });
});
