// The web sources as one checked program, and the command calls the page makes in it.

import path from "node:path";
import ts from "typescript";
import { extractCommandCalls, type Extraction } from "./command-calls";
import { extractEventUses, type EventExtraction } from "./event-uses";

const webRoot = path.resolve(import.meta.dirname, "..");
const srcRoot = path.join(webRoot, "src");

export function loadAppProgram(): ts.Program {
  const configPath = path.join(webRoot, "tsconfig.app.json");
  const parsed = ts.getParsedCommandLineOfConfigFile(
    configPath,
    {},
    {
      ...ts.sys,
      onUnRecoverableConfigFileDiagnostic: (d) => {
        throw new Error(ts.flattenDiagnosticMessageText(d.messageText, "\n"));
      },
    },
  );
  if (parsed === undefined) throw new Error(`cannot read ${configPath}`);
  return ts.createProgram({ rootNames: parsed.fileNames, options: parsed.options });
}

/** Production code only: tests and their fakes call the bridge on purpose. */
export function isProductionSource(fileName: string): boolean {
  const rel = path.relative(srcRoot, fileName);
  return !rel.startsWith("..") && !/\.test\.tsx?$/.test(rel) && !rel.startsWith(`test${path.sep}`);
}

export function pageCommandCalls(program: ts.Program): Extraction {
  return extractCommandCalls(program, {
    sinkFile: path.join(srcRoot, "shell", "invoke.ts"),
    sinkName: "invoke",
    rawMethod: { interfaceName: "BmlBridge", name: "invoke" },
    isSource: isProductionSource,
  });
}

/** Every event the page listens to or sends, with what each listener reads of its payload. */
export function pageEventUses(program: ts.Program): EventExtraction {
  const events = path.join(srcRoot, "shell", "events.ts");
  return extractEventUses(program, {
    typesFile: events,
    rawMethod: { interfaceName: "BmlBridge", name: "listen", file: events },
    otherSenders: { emitTo: 1 },
    isSource: isProductionSource,
  });
}

/** The part of `fileName` below web/src, for messages. */
export function srcRelative(site: string): string {
  return path.relative(srcRoot, site);
}
