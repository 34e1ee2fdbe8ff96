// Precomputes how tailwind-merge resolves the app's own class names, so the pages can merge
// class lists with a table lookup per class instead of building the merger's class map and
// parsing every class on first use (~15 ms of a cold start's first render).
//
// The merger decides each class on its own: a class is dropped when a later, kept class claims
// its group. So "b removes a" for two classes is exactly `twMerge("a b") === "b"`, and a list
// whose classes are all in the table merges as the merger would merge it. The classes are the
// candidates Tailwind's own scanner finds in the sources (Tailwind makes styles for no others);
// a list with any other class goes to the merger itself.

import { readFileSync } from "node:fs";
import { Scanner } from "@tailwindcss/oxide";
import { twMerge } from "tailwind-merge";
import type { Plugin } from "vite";

export interface MergeTable {
  /** Classes the merger resolves, by index. */
  classes: string[];
  /** For each of `classes`, the indices of the classes it removes when it comes later. */
  removes: number[][];
  /** Other class names the lists use, which the merger keeps as they are. */
  plain: string[];
}

// Tailwind's marker classes style nothing themselves; the merger keeps them.
const MARKER = /^(group|peer)(\/[\w-]+)?$/;

/**
 * The table of `candidates`; `ownClasses` are the class names the app's style sheets define
 * themselves, kept by the merger, as the markers are. Other words among the candidates are
 * left out: a list holding one goes to the merger.
 */
export function buildMergeTable(
  candidates: Iterable<string>,
  ownClasses: Iterable<string>,
  merge: (list: string) => string = twMerge,
): MergeTable {
  const unique = [...new Set(candidates)].filter((c) => c !== "" && !/\s/.test(c)).sort();
  const classes = unique.filter((c) => merge(`${c} ${c}`) === c);
  const resolved = new Set(classes);
  const removes = classes.map((later) =>
    classes.flatMap((earlier, index) => (merge(`${earlier} ${later}`) === later ? [index] : [])),
  );
  const own = new Set(ownClasses);
  const plain = unique.filter((c) => !resolved.has(c) && (MARKER.test(c) || own.has(c)));
  return { classes, removes, plain };
}

/** The class names `css` defines in its selectors (".name"). */
export function definedClasses(css: string): string[] {
  const withoutComments = css.replace(/\/\*[\s\S]*?\*\//g, "");
  return [...withoutComments.matchAll(/(?<![\w-])\.([a-zA-Z_][\w-]*)/g)].map((m) => m[1] ?? "");
}

const VIRTUAL_ID = "virtual:class-merge-table";
const RESOLVED_ID = `\0${VIRTUAL_ID}`;

/** Serves `virtual:class-merge-table`, the table of the class names in the pages' sources. */
export function classMergeTable(sourceDir: string): Plugin {
  return {
    name: "bml-class-merge-table",
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_ID : undefined;
    },
    load(id) {
      if (id !== RESOLVED_ID) return undefined;
      // Tests are left out: their classes never reach a page.
      const scanner = new Scanner({
        sources: [
          { base: sourceDir, pattern: "**/*", negated: false },
          { base: sourceDir, pattern: "**/*.test.*", negated: true },
        ],
      });
      const candidates = scanner.scan();
      const css = scanner.files.filter((file) => file.endsWith(".css")).map((file) => readFileSync(file, "utf8"));
      const table = buildMergeTable(candidates, css.flatMap(definedClasses));
      // Parsed from text: a large literal as JSON loads faster than as object code.
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(table))});`;
    },
  };
}
