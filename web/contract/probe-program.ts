// A program of probe sources for the extractors' tests, checked as strictly as the page's own.

import ts from "typescript";

export function probeProgram(rootNames: string[]): ts.Program {
  return ts.createProgram({
    rootNames,
    options: {
      strict: true,
      noEmit: true,
      target: ts.ScriptTarget.ES2022,
      module: ts.ModuleKind.ESNext,
      moduleResolution: ts.ModuleResolutionKind.Bundler,
    },
  });
}
