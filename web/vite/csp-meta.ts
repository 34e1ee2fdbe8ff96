// Writes each page's Content-Security-Policy meta element from config/security.json, so the
// page policies and the policy the shell sends as a header are kept in one file. Test builds
// (BML_TEST_BUILD=1) add the loopback sources the stand-in peers need; release pages never
// get them. Runs inside Vite's build pipeline only (the dev server's React refresh preamble
// is an inline script that a page policy would block).

import { readFileSync } from "node:fs";
import type { Plugin } from "vite";

export type Directives = Record<string, string[]>;

export interface SecurityConfig {
  pages: Record<string, Directives>;
  testBuildPageConnect: string[];
}

const DIRECTIVE_NAME = /^[a-z][a-z-]*$/;
// A source with whitespace, ';' or ',' would split into further sources or directives.
const SOURCE = /^[^\s;,]+$/;

function sourceList(value: unknown, where: string): string[] {
  if (!Array.isArray(value) || value.length === 0) {
    throw new Error(`${where}: expected a non-empty list of sources`);
  }
  return value.map((source: unknown) => {
    if (typeof source !== "string" || !SOURCE.test(source)) {
      throw new Error(`${where}: invalid source ${JSON.stringify(source)}`);
    }
    return source;
  });
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Checks the shape of the parsed security file; throws an Error naming the bad entry. */
export function parseSecurityConfig(json: unknown): SecurityConfig {
  if (!isRecord(json) || !isRecord(json.pages)) {
    throw new Error("security config: missing 'pages'");
  }
  const pages: Record<string, Directives> = {};
  for (const [page, directives] of Object.entries(json.pages)) {
    if (!isRecord(directives)) throw new Error(`pages.${page}: expected an object`);
    const parsed: Directives = {};
    for (const [name, sources] of Object.entries(directives)) {
      if (!DIRECTIVE_NAME.test(name)) throw new Error(`pages.${page}: invalid directive ${name}`);
      parsed[name] = sourceList(sources, `pages.${page}.${name}`);
    }
    pages[page] = parsed;
  }
  return {
    pages,
    testBuildPageConnect: sourceList(json.testBuildPageConnect, "testBuildPageConnect"),
  };
}

/**
 * The policy text of `page` in the standard form ("default-src 'self'; img-src ..."),
 * directives in the file's order. A test build appends the loopback sources to connect-src
 * (starting from default-src when the page has no connect-src, as a browser would).
 * Throws when the file has no policy for the page.
 */
export function buildPagePolicy(config: SecurityConfig, page: string, testBuild: boolean): string {
  const base = config.pages[page];
  if (base === undefined) throw new Error(`security config has no policy for page ${page}`);
  const directives: Directives = { ...base };
  if (testBuild) {
    const connect = directives["connect-src"] ?? directives["default-src"] ?? [];
    const extra = config.testBuildPageConnect.filter((source) => !connect.includes(source));
    directives["connect-src"] = [...connect, ...extra];
  }
  return Object.entries(directives)
    .map(([name, sources]) => `${name} ${sources.join(" ")}`)
    .join("; ");
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/"/g, "&quot;");
}

const VIEWPORT_META = /([ \t]*)<meta\s+name="viewport"[^>]*>/i;
const CSP_META = /<meta\s+http-equiv="Content-Security-Policy"/i;
const INLINE_SCRIPT = /<script\b(?![^>]*\bsrc=)[^>]*>/i;

/**
 * Inserts the policy meta element right after the viewport meta, ahead of every script and
 * style sheet it governs. Throws when the page has no viewport meta, already has a policy
 * element, or holds an inline script (the policies allow none).
 */
export function insertCspMeta(html: string, policy: string): string {
  if (CSP_META.test(html)) throw new Error("page already has a Content-Security-Policy meta");
  if (INLINE_SCRIPT.test(html)) throw new Error("page holds an inline script");
  const match = VIEWPORT_META.exec(html);
  if (match === null) throw new Error("page has no viewport meta to place the policy after");
  const indent = match[1] ?? "";
  const at = match.index + match[0].length;
  const meta = `<meta http-equiv="Content-Security-Policy" content="${escapeAttribute(policy)}" />`;
  return `${html.slice(0, at)}\n${indent}${meta}${html.slice(at)}`;
}

export interface CspMetaOptions {
  /** Path of security.json. */
  configPath: string;
  /** Adds the loopback sources of test builds. */
  testBuild: boolean;
}

export function cspMeta(options: CspMetaOptions): Plugin {
  let config: SecurityConfig | undefined;
  return {
    name: "bml-csp-meta",
    apply: "build",
    buildStart() {
      config = parseSecurityConfig(JSON.parse(readFileSync(options.configPath, "utf8")));
      this.addWatchFile(options.configPath);
    },
    transformIndexHtml: {
      // After Vite has written its own tags, so the inline-script check sees the final page.
      order: "post",
      handler(html, context) {
        if (config === undefined) throw new Error("security config not loaded");
        const page = context.path.replace(/^\//, "");
        return insertCspMeta(html, buildPagePolicy(config, page, options.testBuild));
      },
    },
  };
}
