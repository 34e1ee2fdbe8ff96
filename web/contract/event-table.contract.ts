// @vitest-environment node
// The events the page listens to from native code against the native event table that the
// test build prints beside the commands (path in BML_COMMAND_TABLE): every such event exists
// under the name the page builds, with the payload form the page expects and every key it
// reads. Run through `npm run test:contract` after the native test build.

import { readFileSync } from "node:fs";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { z } from "zod";
import { EVENTS, NATIVE_EVENTS_READ, RUN_EVENT_NAMES, runEvents } from "../src/config/events";
import { isProductionSource, loadAppProgram, srcRelative } from "./load-program";

const tablePath = process.env.BML_COMMAND_TABLE;
if (tablePath === undefined || tablePath === "") {
  throw new Error("BML_COMMAND_TABLE must name the JSON file printed by bml_command_table");
}

const tableSchema = z.object({
  events: z.array(
    z.object({
      name: z.string().min(1),
      payload: z.enum(["object", "text", "number", "none", "stream"]),
      keys: z.array(z.string().min(1)),
    }),
  ),
});

const { events } = tableSchema.parse(JSON.parse(readFileSync(tablePath, "utf8")));
const byName = new Map(events.map((e) => [e.name, e]));

describe("native event table", () => {
  it("is sorted by name without repeats", () => {
    const names = events.map((e) => e.name);
    expect(names).toEqual([...new Set(names)].sort());
  });
});

describe("events the page listens to", () => {
  it.each(Object.entries(NATIVE_EVENTS_READ))("%s exists with the payload the page reads", (name, read) => {
    const spec = byName.get(name);
    expect(spec, `${name} is not sent by native code`).toBeDefined();
    expect(spec?.payload).toBe(read.payload);
    expect(read.keys.filter((k) => !spec?.keys.includes(k))).toEqual([]);
  });

  it("are built with the ids where the native names carry them", () => {
    for (const [property, pattern] of Object.entries(RUN_EVENT_NAMES)) {
      const build = runEvents[property as keyof typeof runEvents];
      expect(build("r1")).toBe(pattern.replace("{}", "r1"));
    }
  });

  it("cover every native event the page names", () => {
    const named = new Set<string>([...Object.values(EVENTS), ...Object.values(RUN_EVENT_NAMES)]);
    // Sent by native code and named by the page, but not listened to by any page code.
    const unread = events.map((e) => e.name).filter((n) => named.has(n) && !(n in NATIVE_EVENTS_READ));
    expect(unread).toEqual([RUN_EVENT_NAMES.screenWatch]);
  });
});

// The page's types of event payloads, by the event they are read from: their members are the
// keys the page reads, so each must be in the list above and sent by native code.
const PAYLOAD_TYPES: Readonly<Record<string, string>> = {
  SttChunk: RUN_EVENT_NAMES.sttChunk,
  TranscriptEvent: RUN_EVENT_NAMES.sttTranscript,
};

describe("payload types of the events the page listens to", () => {
  const program = loadAppProgram();
  const checker = program.getTypeChecker();
  const declarations = new Map<string, ts.InterfaceDeclaration[]>();
  for (const file of program.getSourceFiles()) {
    if (file.isDeclarationFile || !isProductionSource(file.fileName)) continue;
    for (const statement of file.statements) {
      if (ts.isInterfaceDeclaration(statement) && statement.name.text in PAYLOAD_TYPES) {
        const list = declarations.get(statement.name.text) ?? [];
        list.push(statement);
        declarations.set(statement.name.text, list);
      }
    }
  }

  it.each(Object.entries(PAYLOAD_TYPES))("%s has exactly the keys read of %s, each sent", (typeName, event) => {
    const found = declarations.get(typeName) ?? [];
    expect(found.map((d) => srcRelative(d.getSourceFile().fileName))).toHaveLength(1);
    const [declaration] = found;
    if (declaration === undefined) return;
    const members = checker
      .getTypeAtLocation(declaration)
      .getProperties()
      .map((p) => p.name);
    expect([...members].sort()).toEqual([...(NATIVE_EVENTS_READ[event]?.keys ?? [])].sort());
    expect(members.filter((k) => !byName.get(event)?.keys.includes(k))).toEqual([]);
  });
});
