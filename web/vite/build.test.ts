// @vitest-environment node
// Builds the real pages into a temporary folder and checks what the shell will embed.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { afterAll, describe, expect, it } from "vitest";

const root = new URL("..", import.meta.url).pathname;
const outDirs: string[] = [];

async function buildPages(testBuild: boolean): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "bml-web-"));
  outDirs.push(outDir);
  const saved = process.env.BML_TEST_BUILD;
  if (testBuild) process.env.BML_TEST_BUILD = "1";
  else delete process.env.BML_TEST_BUILD;
  try {
    await build({ root, logLevel: "silent", build: { outDir, emptyOutDir: true } });
  } finally {
    if (saved === undefined) delete process.env.BML_TEST_BUILD;
    else process.env.BML_TEST_BUILD = saved;
  }
  return outDir;
}

const cspOf = (html: string) =>
  /<meta http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)?.[1] ?? "";

afterAll(() => {
  for (const dir of outDirs) rmSync(dir, { recursive: true, force: true });
});

describe("page build", { timeout: 60_000 }, () => {
  it("writes both pages with their policy first and only hashed module scripts", async () => {
    const out = await buildPages(false);

    const pages: [string, string][] = [
      ["index.html", "root"],
      ["floating.html", "floating-root"],
    ];
    for (const [page, rootId] of pages) {
      const html = readFileSync(join(out, page), "utf8");
      const policyAt = html.indexOf('http-equiv="Content-Security-Policy"');
      expect(policyAt, page).toBeGreaterThan(0);
      expect(policyAt).toBeLessThan(html.search(/<script|<link/));
      expect(cspOf(html)).not.toMatch(/127\.0\.0\.1|localhost/);
      expect(html).toContain(`<div id="${rootId}"></div>`);
      const scripts = html.match(/<script\b[^>]*>/g) ?? [];
      expect(scripts).toHaveLength(1);
      expect(scripts[0]).toMatch(/type="module" crossorigin src="\/assets\/[\w-]+-[\w-]{8}\.js"/);
    }
    const assets = readdirSync(join(out, "assets"));
    expect(assets.filter((name) => !/-[\w-]{8}\.\w+$/.test(name))).toEqual([]);
  });

  it("adds loopback to the page policies of a test build", async () => {
    const out = await buildPages(true);

    for (const page of ["index.html", "floating.html"]) {
      expect(cspOf(readFileSync(join(out, page), "utf8"))).toMatch(
        /connect-src [^;]* http:\/\/127\.0\.0\.1:\* http:\/\/localhost:\*$/,
      );
    }
  });
});
