// The room order of src/: each room (its first folder; under live/, its first two) imports only
// the rooms listed for it below, so every import points down. A room or an imported room missing
// from the table is refused too, so a new room gets a place. Files directly in src/ (the entry
// points) sit above every room; tests and src/test/ are outside the order (eslint.config.js).

import fs from "node:fs";
import path from "node:path";

const base = ["shell", "config", "lib"];
const model = [...base, "logs", "settings", "stores", "data", "ai"];
const features = [...model, "account", "cv", "windows", "local-stt"];
const view = [...features, "hooks", "components"];
const live = [...view, "live/ai", "live/engine", "live/hooks", "live/components"];

/** Lowest first: each room with the rooms it may import (besides itself). */
export const ROOMS = {
  shell: [],
  config: [],
  styles: [],
  lib: ["shell", "config"],
  logs: base,
  settings: base,
  stores: [...base, "logs", "settings"],
  data: base,
  ai: [...base, "logs", "settings", "stores", "data"],
  account: model,
  cv: model,
  windows: model,
  "local-stt": model,
  hooks: features,
  components: [...features, "hooks"],
  "live/ai": features,
  "live/engine": [...features, "live/ai"],
  "live/hooks": [...features, "hooks", "live/ai", "live/engine"],
  "live/components": [...view, "live/ai", "live/engine", "live/hooks"],
  "live/page": live,
  "live/overlay": [...live, "styles"],
  pages: live,
  app: [...live, "live/page", "pages", "styles"],
};

// A table whose arrows close a circle would let two rooms import each other.
(function assertOrdered() {
  const state = new Map();
  const visit = (room, trail) => {
    if (state.get(room) === "done") return;
    if (state.get(room) === "open") throw new Error(`room order: circle ${[...trail, room].join(" -> ")}`);
    state.set(room, "open");
    for (const below of ROOMS[room] ?? []) visit(below, [...trail, room]);
    state.set(room, "done");
  };
  for (const room of Object.keys(ROOMS)) visit(room, []);
})();

/** The room of a path relative to src/, or null for a file directly in src/. */
function roomOf(rel) {
  const parts = rel.split("/");
  if (parts.length === 1) return null;
  return parts[0] === "live" && parts.length > 2 ? `live/${parts[1]}` : parts[0];
}

const MODULE_SUFFIXES = ["", ".ts", ".tsx", ".d.ts", ".js", ".json"];

function isFolderImport(absolute) {
  const isFile = (p) => fs.statSync(p, { throwIfNoEntry: false })?.isFile() ?? false;
  if (MODULE_SUFFIXES.some((suffix) => isFile(absolute + suffix))) return false;
  return fs.statSync(absolute, { throwIfNoEntry: false })?.isDirectory() ?? false;
}

export const roomOrder = {
  meta: {
    type: "problem",
    docs: { description: "Imports between the rooms of src/ point down the room order (lint/room-order.js)." },
    schema: [],
  },
  create(context) {
    const file = context.physicalFilename;
    const srcDir = path.join(context.cwd, "src");
    const rel = path.relative(srcDir, file).split(path.sep).join("/");
    if (rel.startsWith("../") || path.isAbsolute(rel)) return {};
    const room = roomOf(rel);
    if (room === null) return {};

    const check = (node, spec) => {
      if (typeof spec !== "string") return;
      let target;
      if (spec.startsWith("@/")) target = spec.slice(2);
      else if (spec.startsWith("./") || spec.startsWith("../")) {
        target = path
          .relative(srcDir, path.resolve(path.dirname(file), spec))
          .split(path.sep)
          .join("/");
      } else return; // a package
      if (target.startsWith("../") || target === "..") {
        context.report({ node, message: `"${spec}" leaves src/` });
        return;
      }
      if (!(room in ROOMS)) {
        context.report({ node, message: `room '${room}' has no place in the room order (lint/room-order.js)` });
        return;
      }
      // A folder's index: "@/ai" and "@/live/ai" name rooms ("@/app" is src/app.tsx, as the bundler reads it).
      if (isFolderImport(path.join(srcDir, target))) target += "/index";
      const to = roomOf(target);
      if (to === room) return;
      if (to === null || !(to in ROOMS)) {
        context.report({ node, message: `"${spec}" names no room of the room order (lint/room-order.js)` });
        return;
      }
      if (ROOMS[room].includes(to)) return;
      const allowed = ROOMS[room].length > 0 ? ROOMS[room].join(", ") : "none";
      context.report({ node, message: `${room} may not import ${to} ("${spec}"; allowed: ${allowed})` });
    };
    const fromSource = (node) => {
      if (node.source) check(node.source, node.source.value);
    };
    return {
      ImportDeclaration: fromSource,
      ExportNamedDeclaration: fromSource,
      ExportAllDeclaration: fromSource,
      ImportExpression(node) {
        if (node.source.type === "Literal") check(node.source, node.source.value);
        else context.report({ node, message: "an import whose path is computed cannot be placed in the room order" });
      },
      // `typeof import("...")` in a type.
      TSImportType(node) {
        const literal = node.source ?? node.argument?.literal;
        if (literal?.type === "Literal") check(literal, literal.value);
      },
    };
  },
};
