// @vitest-environment node
// The reading of event names and payload types from sources, and their check against a native
// event table: a listener naming an event nobody sends, a key not sent or a name the checker
// cannot read is reported, never dropped.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import ts from "typescript";
import { afterAll, describe, expect, it } from "vitest";
import { eventProblems, extractEventUses, type NativeEvent } from "./event-uses";
import { probeProgram } from "./probe-program";

const dir = mkdtempSync(path.join(tmpdir(), "bml-event-uses-"));
afterAll(() => {
  rmSync(dir, { recursive: true, force: true });
});

const EVENTS = `
interface Raw { listen(event: string, handler: (payload: unknown) => void): () => void }
declare const raw: Raw;
export type UnlistenFn = () => void;
export type Listen = <N extends string, P = unknown>(event: N, handler: (payload: P) => void) => Promise<UnlistenFn>;
export type Emit<R> = <N extends string>(event: N, payload?: unknown) => R;
export const listen: Listen = (event, handler) => Promise.resolve(raw.listen(event, (p) => { handler(p as never); }));
export const emit: Emit<void> = () => undefined;
export function emitTo<N extends string>(target: string, event: N, payload?: unknown): void { void [target, event, payload]; }
export const rawBridge = raw;
`;

const NATIVE: NativeEvent[] = [
  { name: "stt:{}:chunk", payload: "object", keys: ["wavBase64", "rms"] },
  { name: "stt:{}:error", payload: "text", keys: [] },
  { name: "proxy:stream:{}", payload: "stream", keys: [] },
  { name: "answer:now", payload: "none", keys: [] },
];

let counter = 0;
function extract(source: string) {
  counter += 1;
  const events = path.join(dir, `events${String(counter)}.ts`);
  const file = path.join(dir, `page${String(counter)}.ts`);
  writeFileSync(events, EVENTS);
  writeFileSync(
    file,
    `import { listen, emit, emitTo, rawBridge, type Listen, type Emit } from "./events${String(counter)}";
void [listen, emit, emitTo, rawBridge];
export type { Listen, Emit };
${source}`,
  );
  const program = probeProgram([events, file]);
  const errors = ts.getPreEmitDiagnostics(program).map((d) => ts.flattenDiagnosticMessageText(d.messageText, "\n"));
  expect(errors).toEqual([]);
  const result = extractEventUses(program, {
    typesFile: events,
    rawMethod: { interfaceName: "Raw", name: "listen", file: events },
    otherSenders: { emitTo: 1 },
    isSource: (f) => f === file,
  });
  return {
    ...result,
    reasons: result.unresolved.map((u) => u.reason),
    problems: eventProblems(result.uses, NATIVE, (s) => path.basename(s).replace(/page\d+/, "page")),
  };
}

describe("extractEventUses", () => {
  it("reads names and payload types through wrappers, deps and tables of names", () => {
    const { uses, reasons, problems } = extract(`
      interface Chunk { wavBase64: string; rms: number }
      interface Deps { listen: Listen; emit?: Emit<void> }
      const wrapped: Listen = (name, handler) => listen(name, handler);
      const deps: Deps = { listen: wrapped, emit };
      const send = deps.emit;
      export async function run(id: string) {
        await deps.listen(\`stt:\${id}:chunk\`, (c: Chunk) => c.rms);
        const names = [\`stt:\${id}:error\`, "page:note"] as const;
        for (const name of names) await listen(name, (text: string | null) => text);
        await wrapped(\`proxy:stream:\${id}\`, (record: { delta?: unknown }) => record);
        if (send !== undefined) send("page:note");
        emitTo("main", "answer:now");
        await listen("answer:now", () => 0);
      }
    `);
    expect(reasons).toEqual([]);
    expect(problems).toEqual([]);
    expect(uses.map(({ kind, names, payload }) => ({ kind, names, payload }))).toEqual([
      { kind: "listen", names: ["stt:{}:chunk"], payload: { form: "object", keys: ["wavBase64", "rms"] } },
      { kind: "listen", names: ["stt:{}:error", "page:note"], payload: { form: "text" } },
      { kind: "listen", names: ["proxy:stream:{}"], payload: { form: "object", keys: ["delta"] } },
      { kind: "emit", names: ["page:note"], payload: undefined },
      { kind: "emit", names: ["answer:now"], payload: undefined },
      { kind: "listen", names: ["answer:now"], payload: { form: "nothing" } },
    ]);
  });

  it.each([
    ["a name of type string", `export const f = (n: string) => listen(n, () => 0);`, "not a literal or an id template"],
    [
      "an id that is not a plain string",
      `export const f = (n: number) => listen(\`stt:\${n}:chunk\`, () => 0);`,
      "not a literal or an id template",
    ],
    [
      "a listener handed on as a looser type",
      `export const loose: (n: string, h: (p: never) => void) => Promise<unknown> = listen;`,
      "passed on as another type",
    ],
    ["a listener cast", `export const cast = listen as unknown;`, "passed on as another type"],
    ["the raw bridge", `export const f = () => rawBridge.listen("answer:now", () => 0);`, "raw bridge listen"],
  ])("reports %s", (_title, body, reason) => {
    const { uses, reasons } = extract(body);
    expect(uses).toEqual([]);
    expect(reasons).toHaveLength(1);
    expect(reasons[0]).toContain(reason);
  });
});

describe("eventProblems", () => {
  it("fails a listener of an event the native table lacks, and what else does not match", () => {
    const { reasons, problems } = extract(`
      type Ids = { id: string };
      export const f = async ({ id }: Ids) => {
        await listen(\`stt:\${id}:chunks\`, () => 0);
        await listen(\`stt:\${id}:chunk\`, (c: { wavBase64: string; itemId: string }) => c);
        await listen(\`stt:\${id}:error\`, (n: number) => n);
        await listen(\`stt:\${id}:error\`, (p) => p);
        await listen("copilot:update", (p) => p);
        emit("copilot:update");
        emit("copilot:request");
      };
    `);
    expect(reasons).toEqual([]);
    expect(problems).toEqual([
      "stt:{}:chunks (page.ts:7): listened to, but sent neither by native code nor by a page",
      "stt:{}:chunk (page.ts:8): reads itemId, not sent by native code",
      "stt:{}:error (page.ts:9): reads number, native code sends text",
      "stt:{}:error (page.ts:10): the handler's payload is unknown; name the type of what it reads",
      "copilot:request (page.ts:13): sent, but no page listens to it",
    ]);
  });
});
