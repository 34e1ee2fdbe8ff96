import { beforeEach, describe, expect, it, vi } from "vitest";
import { clearEmbedCache, embedBatchCached, embedCacheKey, embedCached } from "./embed-cache";

beforeEach(() => {
  clearEmbedCache();
});

describe("embedding cache", () => {
  it("keeps the key format", () => {
    expect(embedCacheKey("abc")).toBe("3:375fut");
  });

  it("sends only uncached non-empty texts and fills slots in order", async () => {
    const embed = vi.fn((texts: string[]) => Promise.resolve(texts.map((t) => [t.length])));
    expect(await embedBatchCached(["a", "", "bb"], embed)).toEqual([[1], [], [2]]);
    expect(await embedBatchCached(["bb", "ccc"], embed)).toEqual([[2], [3]]);
    expect(embed.mock.calls.map((c) => c[0])).toEqual([["a", "bb"], ["ccc"]]);
    await embedBatchCached(["a", "bb"], embed);
    expect(embed).toHaveBeenCalledTimes(2);
  });

  it("evicts the least recently used entry past 500", async () => {
    const embed = vi.fn((t: string) => Promise.resolve([t.length]));
    for (let i = 0; i < 500; i++) await embedCached(`t${String(i)}`, embed);
    await embedCached("t0", embed);
    await embedCached("new", embed);
    embed.mockClear();
    await embedCached("t0", embed);
    await embedCached("t1", embed);
    expect(embed.mock.calls.map((c) => c[0])).toEqual(["t1"]);
  });

  it("a key hit with another text is a miss", async () => {
    // Two two-character texts with the same key, found by search.
    const seen = new Map<string, string>();
    let pair: [string, string] | undefined;
    for (let a = 32; a < 127 && !pair; a++)
      for (let b = 32; b < 127 && !pair; b++) {
        const t = String.fromCharCode(a, b);
        const k = embedCacheKey(t);
        const other = seen.get(k);
        if (other !== undefined) pair = [other, t];
        seen.set(k, t);
      }
    expect(pair).toBeDefined();
    const [first, second] = pair ?? ["", ""];
    await embedCached(first, () => Promise.resolve([1]));
    expect(await embedCached(second, () => Promise.resolve([2]))).toEqual([2]);
  });
});
