// @vitest-environment node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { buildPagePolicy, insertCspMeta, parseSecurityConfig } from "./csp-meta.ts";

const security = parseSecurityConfig(
  JSON.parse(readFileSync(new URL("../../config/security.json", import.meta.url), "utf8")),
);
const LOOPBACK = /127\.0\.0\.1|localhost/;
const PAGES = ["index.html", "floating.html"];

function directive(policy: string, name: string): string[] {
  const found = policy.split("; ").find((part) => part.startsWith(`${name} `));
  return found === undefined ? [] : found.split(" ").slice(1);
}

describe("page policy", () => {
  it.each(PAGES)("%s: release allows no loopback", (page) => {
    const policy = buildPagePolicy(security, page, false);

    expect(policy).toMatch(/^default-src 'self'; img-src 'self' data:; /);
    expect(policy).not.toMatch(LOOPBACK);
  });

  it.each(PAGES)("%s: a test build adds loopback to connect-src", (page) => {
    const release = buildPagePolicy(security, page, false);
    const test = buildPagePolicy(security, page, true);

    expect(directive(test, "connect-src")).toEqual([
      ...directive(release, "connect-src"),
      "http://127.0.0.1:*",
      "http://localhost:*",
    ]);
    expect(test.replace(/; connect-src .*$/, "")).toBe(release.replace(/; connect-src .*$/, ""));
  });

  it("a test build of a page without connect-src starts from default-src", () => {
    const config = parseSecurityConfig({
      pages: { "p.html": { "default-src": ["'self'"] } },
      testBuildPageConnect: ["http://127.0.0.1:*", "'self'"],
    });

    expect(buildPagePolicy(config, "p.html", true)).toBe("default-src 'self'; connect-src 'self' http://127.0.0.1:*");
  });

  it("fails for a page the file does not know", () => {
    expect(() => buildPagePolicy(security, "other.html", false)).toThrow(/other\.html/);
  });

  it.each([
    ["a source that opens a directive", { "script-src": ["'self'; script-src *"] }],
    ["a source with a space", { "script-src": ["'self' *"] }],
    ["an empty list", { "script-src": [] }],
    ["a bad directive name", { "script src": ["'self'"] }],
  ])("rejects a config with %s", (_case, directives) => {
    expect(() => parseSecurityConfig({ pages: { "p.html": directives }, testBuildPageConnect: ["'self'"] })).toThrow();
  });
});

describe("meta element", () => {
  const page = [
    "<head>",
    '    <meta charset="UTF-8" />',
    '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />',
    '    <script type="module" crossorigin src="/assets/main-x.js"></script>',
    "</head>",
  ].join("\n");

  it("goes right after the viewport meta, ahead of the scripts", () => {
    const html = insertCspMeta(page, "default-src 'self'");

    expect(html.split("\n")[3]).toBe(`    <meta http-equiv="Content-Security-Policy" content="default-src 'self'" />`);
  });

  it.each([
    ["an inline script", page.replace("</head>", "<script>boot()</script></head>")],
    ["a second policy", page.replace("<head>", '<head><meta http-equiv="Content-Security-Policy" content="x">')],
    ["no viewport meta", page.replace(/.*viewport.*\n/, "")],
  ])("refuses a page with %s", (_case, html) => {
    expect(() => insertCspMeta(html, "default-src 'self'")).toThrow();
  });
});
