// Merges class lists with the build's table of how tailwind-merge resolves the app's classes:
// the same result as the merger for a list made of known classes, at the cost of a lookup per
// class. Lists with any other class return null, for the merger itself.

import table from "virtual:class-merge-table";

interface Known {
  index: Map<string, number>;
  plain: Set<string>;
}

let known: Known | undefined;

function load(): Known {
  return {
    index: new Map(table.classes.map((name, i) => [name, i])),
    plain: new Set(table.plain),
  };
}

/** `list` merged as tailwind-merge merges it, or null when it holds a class the table lacks. */
export function mergeKnownClasses(list: string): string | null {
  known ??= load();
  const names = list.trim().split(/\s+/);
  const removed = new Set<number>();
  let result = "";
  // From the end, as the merger goes: a kept class removes the earlier ones of its groups.
  for (let i = names.length - 1; i >= 0; i -= 1) {
    const name = names[i] ?? "";
    const index = known.index.get(name);
    if (index === undefined) {
      if (!known.plain.has(name)) return name === "" && names.length === 1 ? "" : null;
    } else {
      if (removed.has(index)) continue;
      for (const victim of table.removes[index] ?? []) removed.add(victim);
    }
    result = result === "" ? name : `${name} ${result}`;
  }
  return result;
}
