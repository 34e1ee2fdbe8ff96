// Lints probe sources as files of src/ with only the rules `ruleFilter` keeps, so the probes
// need no type information; the tests of the lint rules share it.
import { ESLint } from "eslint";
import { beforeAll } from "vitest";

export function lintProbe(ruleFilter: (rule: { ruleId: string }) => boolean) {
  const eslint = new ESLint({
    cwd: new URL("..", import.meta.url).pathname,
    overrideConfig: { languageOptions: { parserOptions: { projectService: false } } },
    ruleFilter,
  });

  // The first lint loads the whole configuration and its plugins.
  beforeAll(async () => {
    await eslint.lintText("export {};\n", { filePath: "src/lib/probe.ts" });
  }, 60_000);

  // What the kept rules report for `code` written at `filePath`.
  return async function refusals(filePath: string, code: string): Promise<string[]> {
    const [result] = await eslint.lintText(code, { filePath });
    return (result?.messages ?? []).map((m) => `${m.ruleId ?? "parse"}: ${m.message}`);
  };
}
