// @vitest-environment node
// The page's command calls against the native command table that the test build prints
// (path in BML_COMMAND_TABLE): every called command exists, and its argument object carries
// every required key, no undeclared key, and values whose types decode. Run through
// `npm run test:contract` after the native test build.

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { z } from "zod";
import { valueMisfit } from "./command-calls";
import { loadAppProgram, pageCommandCalls, srcRelative } from "./load-program";

const tablePath = process.env.BML_COMMAND_TABLE;
if (tablePath === undefined || tablePath === "") {
  throw new Error("BML_COMMAND_TABLE must name the JSON file printed by bml_command_table");
}

const tableSchema = z.object({
  commands: z.array(
    z.object({
      name: z.string().min(1),
      mode: z.enum(["sync", "async"]),
      permission: z.string().min(1).nullable(),
      args: z.array(
        z.object({
          name: z.string().min(1),
          type: z.enum(["text", "boolean", "integer", "number_array", "object", "any"]),
          required: z.boolean(),
        }),
      ),
    }),
  ),
});

const table = tableSchema.parse(JSON.parse(readFileSync(tablePath, "utf8")));
const byName = new Map(table.commands.map((c) => [c.name, c]));

const program = loadAppProgram();
const checker = program.getTypeChecker();
const { calls, unresolved } = pageCommandCalls(program);

describe("native command table", () => {
  it("is sorted by name without repeats", () => {
    const names = table.commands.map((c) => c.name);
    expect(names).toEqual([...new Set(names)].sort());
  });
});

describe("page command calls", () => {
  it("are all read from the sources", () => {
    expect(unresolved.map((u) => `${srcRelative(u.site)}: ${u.reason}`)).toEqual([]);
    // The facade's own calls are among them (a broken extraction finds none).
    expect(calls.filter((c) => srcRelative(c.site).startsWith("lib/api/")).length).toBeGreaterThan(40);
  });

  // The shell's own services ("plugin:<service>|<command>") are entries of the same table.
  const cases = calls.map((c) => ({ ...c, label: `${c.command} (${srcRelative(c.site)})` }));

  const check = (call: (typeof cases)[number]) => {
    const spec = byName.get(call.command);
    expect(spec, `${call.command} is not a native command`).toBeDefined();
    if (spec === undefined) return;
    const declared = new Map(spec.args.map((a) => [a.name, a]));
    const problems: string[] = [];
    for (const arg of spec.args) {
      if (arg.required && !call.args.has(arg.name)) problems.push(`missing required ${arg.name}`);
    }
    for (const [key, value] of call.args) {
      const arg = declared.get(key);
      if (arg === undefined) {
        problems.push(`undeclared key ${key}`);
        continue;
      }
      const misfit = valueMisfit(checker, value, arg.type, arg.required);
      if (misfit !== null) problems.push(`${key}: ${misfit}`);
    }
    expect(problems).toEqual([]);
  };

  it.each(cases)("$label matches the table", check);

  it("reach the shell's services through the table too", () => {
    const shellCalls = calls.filter((c) => c.command.startsWith("plugin:"));
    expect(shellCalls.length).toBeGreaterThan(20);
    // Each shell entry carries the capability id of its own name.
    const shellEntries = table.commands.filter((c) => c.name.startsWith("plugin:"));
    expect(shellEntries.filter((c) => c.permission !== c.name.slice("plugin:".length))).toEqual([]);
  });

  // The shell's services include some no page calls (test hooks, listen bookkeeping).
  it("reach every application command", () => {
    const called = new Set(calls.map((c) => c.command));
    const uncalled = table.commands.filter((c) => !c.name.startsWith("plugin:") && !called.has(c.name));
    expect(uncalled.map((c) => c.name)).toEqual([]);
  });
});
