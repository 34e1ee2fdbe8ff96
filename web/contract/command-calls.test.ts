// @vitest-environment node
// The reading of command calls from sources: wrappers are followed to the calls that fix the
// name and keys, and every call it cannot read is reported, never dropped.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import ts from "typescript";
import { afterAll, describe, expect, it } from "vitest";
import { extractCommandCalls, valueMisfit, type ArgType } from "./command-calls";
import { probeProgram } from "./probe-program";

const dir = mkdtempSync(path.join(tmpdir(), "bml-command-calls-"));
afterAll(() => {
  rmSync(dir, { recursive: true, force: true });
});

const SINK = `
interface Raw { invoke(command: string, args?: object): Promise<unknown> }
declare const raw: Raw;
export function invoke(command: string, args?: object): Promise<unknown> {
  return raw.invoke(command, args);
}
export const rawBridge = raw;
`;

let counter = 0;
function extract(source: string) {
  counter += 1;
  const sink = path.join(dir, `sink${String(counter)}.ts`);
  const file = path.join(dir, `page${String(counter)}.ts`);
  writeFileSync(sink, SINK);
  writeFileSync(file, source.replaceAll("./sink", `./sink${String(counter)}`));
  const program = probeProgram([sink, file]);
  const result = extractCommandCalls(program, {
    sinkFile: sink,
    sinkName: "invoke",
    rawMethod: { interfaceName: "Raw", name: "invoke" },
    isSource: (f) => f.startsWith(dir),
  });
  return {
    program,
    calls: result.calls.map((c) => ({ command: c.command, keys: [...c.args.keys()].sort() })),
    unresolved: result.unresolved.map((u) => u.reason),
    raw: result,
  };
}

describe("extractCommandCalls", () => {
  it("follows wrappers that pass the name and the arguments on", () => {
    const { calls, unresolved } = extract(`
      import { invoke } from "./sink";
      function call(name: string, args?: object) { return invoke(name, args); }
      class Win {
        constructor(readonly label: string) {}
        show() { return this.run("show", { fast: true }); }
        list() { return this.run("list"); }
        private run(command: string, args?: object) {
          return invoke(\`plugin:window|\${command}\`, { label: this.label, ...args });
        }
      }
      export const win = new Win("main");
      const named = (name: string) => invoke(\`named:\${name}\`);
      const util = { run: (name: string, args: object) => call(name, args) };
      export const api = {
        get: (key: string) => call("settings_get", { key }),
        all: () => call("settings_all"),
        put: (id: string) => invoke("entity_put", { entity: { id }, "parentId": null }),
        named: () => named("one"),
        run: () => util.run("via_property", { a: 1 }),
      };
    `);
    expect(unresolved).toEqual([]);
    expect(calls).toEqual(
      expect.arrayContaining([
        { command: "settings_get", keys: ["key"] },
        { command: "settings_all", keys: [] },
        { command: "entity_put", keys: ["entity", "parentId"] },
        { command: "plugin:window|show", keys: ["fast", "label"] },
        { command: "plugin:window|list", keys: ["label"] },
        { command: "named:one", keys: [] },
        { command: "via_property", keys: ["a"] },
      ]),
    );
    expect(calls).toHaveLength(7);
  });

  it.each([
    ["a name from a variable", `const name = "x"; export const f = () => invoke(name);`, "not a literal"],
    [
      "arguments built elsewhere",
      `const make = () => ({ a: 1 }); export const f = () => invoke("x", make());`,
      "not an object literal",
    ],
    ["a computed key", `const k = "a"; export const f = () => invoke("x", { [k]: 1 });`, "not a plain name"],
    [
      "a spread of a local",
      `const base = { a: 1 }; export const f = () => invoke("x", { ...base });`,
      "not an object literal",
    ],
    ["the sink passed as a value", `export const g = invoke;`, "used other than by a direct call"],
    [
      "a wrapper passed as a value",
      `function w(n: string) { return invoke(n); } export const g = [w];`,
      "used other than by a direct call",
    ],
    ["spread call arguments", `const a: [string] = ["x"]; export const f = () => invoke(...a);`, "spread call"],
    [
      "the raw bridge",
      `import { rawBridge } from "./sink"; export const f = () => rawBridge.invoke("x");
       export const ok = () => invoke("y");`,
      "raw bridge invoke",
    ],
    ["a wrapper nobody calls", `export function w(n: string) { return invoke(n); }`, "no call of it found"],
    ["a name in a shorthand property", `export const table = { invoke };`, "used other than by a direct call"],
    ["a name parameter of an unnamed function", `export default (n: string) => invoke(n);`, "no name to follow"],
  ])("reports %s", (_title, body, reason) => {
    const { calls, unresolved } = extract(`import { invoke } from "./sink";\n${body}\n`);
    expect(calls.filter((c) => c.command !== "y")).toEqual([]);
    expect(unresolved).toHaveLength(1);
    expect(unresolved[0]).toContain(reason);
  });

  it("checks value types against the declared argument types", () => {
    const { program, raw } = extract(`
      import { invoke } from "./sink";
      declare const maybe: string | null;
      declare const vec: number[];
      declare const anyValue: any;
      export const f = <N extends string, U>(n: number, flag: boolean, name: N, free: U) =>
        invoke("x", { t: "a", maybe, n, flag, vec, rec: { a: 1 }, anyValue, name, free });
    `);
    const checker = program.getTypeChecker();
    const args = raw.calls[0]?.args ?? new Map<string, ts.Expression>();
    const misfit = (key: string, type: ArgType, required: boolean) => {
      const expr = args.get(key);
      if (expr === undefined) throw new Error(`no ${key}`);
      return valueMisfit(checker, expr, type, required);
    };
    const cases: [string, ArgType, boolean, string | null][] = [
      ["t", "text", true, null],
      ["maybe", "text", false, null],
      ["maybe", "text", true, "required, but may be null"],
      ["n", "integer", true, null],
      ["n", "text", true, "expected text"],
      ["flag", "boolean", true, null],
      ["vec", "number_array", true, null],
      ["vec", "object", true, "expected object"],
      ["rec", "object", true, null],
      ["t", "object", true, "expected object"],
      ["anyValue", "text", true, "expected text"],
      ["anyValue", "any", true, null],
      ["name", "text", true, null],
      ["name", "integer", true, "expected integer"],
      ["free", "text", true, "expected text"],
    ];
    for (const [key, type, required, expected] of cases) {
      const found = misfit(key, type, required);
      if (expected === null) expect(found, `${key} as ${type}`).toBeNull();
      else expect(found, `${key} as ${type}`).toContain(expected);
    }
  });
});
