// @vitest-environment node
import { twMerge } from "tailwind-merge";
import { describe, expect, it } from "vitest";
import { buildMergeTable, definedClasses } from "./class-merge-table";

describe("buildMergeTable", () => {
  const table = buildMergeTable(
    ["px-2", "px-3", "p-4", "hover:px-2", "text-sm", "text-red-500", "group", "peer/row", "slim", "words", "px-2", ""],
    ["slim"],
  );
  const removes = (later: string) =>
    (table.removes[table.classes.indexOf(later)] ?? []).map((i) => table.classes[i]).sort();

  it("resolves the utilities and keeps the markers and the app's own classes as plain", () => {
    expect(table.classes).toEqual(["hover:px-2", "p-4", "px-2", "px-3", "text-red-500", "text-sm"]);
    expect(table.plain).toEqual(["group", "peer/row", "slim"]);
  });

  it("records what each class removes before it, as the merger decides", () => {
    expect(removes("p-4")).toEqual(["p-4", "px-2", "px-3"]);
    expect(removes("px-2")).toEqual(["px-2", "px-3"]);
    expect(removes("hover:px-2")).toEqual(["hover:px-2"]);
    expect(removes("text-sm")).toEqual(["text-sm"]);
    for (const later of table.classes) {
      for (const earlier of table.classes) {
        expect(removes(later).includes(earlier)).toBe(twMerge(`${earlier} ${later}`) === later);
      }
    }
  });
});

describe("definedClasses", () => {
  it.each([
    [".slim-scrollbar::-webkit-scrollbar { width: 8px; }", ["slim-scrollbar"]],
    [".a .b-c, .d:hover > .e_f {}", ["a", "b-c", "d", "e_f"]],
    [":root { --radius: 0.6rem; margin: .5em; }", []],
    ["/* .commented */ .real {}", ["real"]],
  ])("%s", (css, names) => {
    expect(definedClasses(css)).toEqual(names);
  });
});
