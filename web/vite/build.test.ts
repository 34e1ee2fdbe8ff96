// @vitest-environment node
// Builds the real pages into a temporary folder and checks what the shell will embed.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { afterAll, describe, expect, it } from "vitest";

const root = new URL("..", import.meta.url).pathname;
const outDirs: string[] = [];

// Both kinds of build are given the test build's stand-in address of the model repository.
const REPO_STAND_IN = "http://127.0.0.1:9/model-repo-stand-in";

async function buildPages(testBuild: boolean): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "bml-web-"));
  outDirs.push(outDir);
  const saved = process.env.BML_TEST_BUILD;
  const savedRepo = process.env.VITE_BML_MODEL_REPO_ORIGIN;
  if (testBuild) process.env.BML_TEST_BUILD = "1";
  else delete process.env.BML_TEST_BUILD;
  process.env.VITE_BML_MODEL_REPO_ORIGIN = REPO_STAND_IN;
  try {
    await build({ root, logLevel: "silent", build: { outDir, emptyOutDir: true } });
  } finally {
    if (saved === undefined) delete process.env.BML_TEST_BUILD;
    else process.env.BML_TEST_BUILD = saved;
    if (savedRepo === undefined) delete process.env.VITE_BML_MODEL_REPO_ORIGIN;
    else process.env.VITE_BML_MODEL_REPO_ORIGIN = savedRepo;
  }
  return outDir;
}

const allScripts = (out: string) =>
  readdirSync(join(out, "assets"))
    .filter((name) => name.endsWith(".js"))
    .map((name) => readFileSync(join(out, "assets", name), "utf8"))
    .join("\n");

const cspOf = (html: string) => /<meta http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)?.[1] ?? "";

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
      // The interface font's Latin face is preloaded from the build's own assets.
      const font = /<link rel="preload" href="\/assets\/([^"]+\.woff2)" as="font" type="font\/woff2" crossorigin/.exec(
        html,
      )?.[1];
      expect(font, page).toMatch(/^inter-latin-wght-normal-[\w-]{8}\.woff2$/);
      expect(readdirSync(join(out, "assets"))).toContain(font);
    }
    const assets = readdirSync(join(out, "assets"));
    expect(assets.filter((name) => !/-[\w-]{8}\.\w+$/.test(name))).toEqual([]);
    // A release build keeps the public model repository whatever the build environment says.
    const code = allScripts(out);
    expect(code.includes(REPO_STAND_IN)).toBe(false);
    expect(code.includes("https://huggingface.co")).toBe(true);
  });

  it("keeps the document readers, the live engine, tooltips and the session dialog out of the start-up scripts; the PDF worker is its own module file", async () => {
    const out = await buildPages(false);
    const assets = readdirSync(join(out, "assets"));
    // Every script the main page loads before its first render: the entry and its static imports.
    const entry = /src="\/assets\/([^"]+\.js)"/.exec(readFileSync(join(out, "index.html"), "utf8"))?.[1] ?? "";
    const startup = new Set<string>();
    const pending = [entry];
    for (let name = pending.pop(); name !== undefined; name = pending.pop()) {
      if (startup.has(name)) continue;
      startup.add(name);
      const code = readFileSync(join(out, "assets", name), "utf8");
      for (const m of code.matchAll(/(?:^|[;}\s])import\s*(?:[^"'()]*?from\s*)?["']\.\/([^"']+\.js)["']/g))
        pending.push(m[1] ?? "");
    }
    expect(startup.size).toBeGreaterThan(1);
    const startupCode = [...startup].map((name) => readFileSync(join(out, "assets", name), "utf8")).join("\n");
    expect(startupCode).not.toContain("getTextContent");
    expect(startupCode).not.toContain("extractRawText");
    // The live engine loads with the live page, on its first visit.
    const ENGINE_TEXT = "Live capture requires the desktop app.";
    expect(startupCode).not.toContain(ENGINE_TEXT);
    // Positioning and dialog code load with the first page that needs them.
    const LATER = ["TooltipProvider", "Your session expired"];
    for (const text of LATER) expect(startupCode).not.toContain(text);

    const worker = assets.find((name) => /^pdf\.worker\.min-[\w-]{8}\.mjs$/.test(name));
    expect(worker).toBeDefined();
    const lazy = assets.filter((name) => name.endsWith(".js") && !startup.has(name));
    const readers = lazy.map((name) => readFileSync(join(out, "assets", name), "utf8"));
    expect(readers.some((code) => code.includes("getTextContent"))).toBe(true);
    expect(readers.some((code) => code.includes("extractRawText"))).toBe(true);
    expect(readers.some((code) => code.includes(ENGINE_TEXT))).toBe(true);
    for (const text of LATER) expect(readers.some((code) => code.includes(text))).toBe(true);
    expect(readers.some((code) => code.includes(`/assets/${worker ?? "?"}`))).toBe(true);
  });

  it("adds loopback to the page policies of a test build", async () => {
    const out = await buildPages(true);

    for (const page of ["index.html", "floating.html"]) {
      expect(cspOf(readFileSync(join(out, page), "utf8"))).toMatch(
        /connect-src [^;]* http:\/\/127\.0\.0\.1:\* http:\/\/localhost:\*$/,
      );
    }
    expect(allScripts(out).includes(REPO_STAND_IN)).toBe(true);
  });
});
