import { twMerge } from "tailwind-merge";
import table from "virtual:class-merge-table";
import { describe, expect, it } from "vitest";
import { mergeKnownClasses } from "./class-merge";
import { mergeClassNames } from "./utils";

// A fixed sequence, so a failure is the same on every run.
function random(seed: number): () => number {
  let state = seed;
  return () => {
    state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
    return state / 2_147_483_648;
  };
}

describe("mergeKnownClasses", () => {
  it("holds the app's classes, the kit's among them", () => {
    for (const name of ["px-2", "gap-6", "shadow-none", "text-muted-foreground", "[&_svg]:size-4", "slim-scrollbar"]) {
      expect(table.classes.includes(name) || table.plain.includes(name), name).toBe(true);
    }
  });

  it("merges any list of known classes exactly as tailwind-merge does", () => {
    const next = random(7);
    const known = [...table.classes, ...table.plain];
    const pick = () => known[Math.floor(next() * known.length)] ?? "";
    for (let n = 0; n < 3000; n += 1) {
      // Lists built around one class, so many of them hold conflicts.
      const anchor = pick();
      const prefix = anchor.replace(/-[^-]*$/, "-");
      const related = known.filter((c) => c.startsWith(prefix));
      const list = Array.from({ length: 1 + Math.floor(next() * 10) }, () =>
        next() < 0.5 ? (related[Math.floor(next() * related.length)] ?? anchor) : pick(),
      ).join(next() < 0.1 ? "  " : " ");
      expect(mergeKnownClasses(list), list).toBe(twMerge(list));
    }
  });

  it.each([
    ["px-2 px-3", "px-3"],
    ["p-4 px-2", "p-4 px-2"],
    ["px-2 p-4", "p-4"],
    // A card of the dashboard: the kit's card with the tile's spacing and no shadow.
    [
      "flex flex-col gap-4 rounded-xl border bg-card py-5 text-card-foreground shadow-[0_1px_0_0_rgb(0_0_0/0.08)] gap-2 py-4 shadow-none",
      "flex flex-col rounded-xl border bg-card text-card-foreground gap-2 py-4 shadow-none",
    ],
    ["  px-2   px-3 ", "px-3"],
    ["", ""],
  ])("%j gives %j", (list, merged) => {
    expect(mergeKnownClasses(list)).toBe(merged);
    expect(twMerge(list)).toBe(merged);
  });

  it("leaves a list with a class it does not hold to the merger", () => {
    expect(mergeKnownClasses("px-2 px-[13px]")).toBeNull();
    expect(mergeKnownClasses("px-2 not-a-known-class")).toBeNull();
    expect(mergeClassNames("px-2", "px-[13px]")).toBe("px-[13px]");
    expect(mergeClassNames("px-2", { "px-3": true, "px-4": false }, "not-a-known-class")).toBe(
      "px-3 not-a-known-class",
    );
  });
});
