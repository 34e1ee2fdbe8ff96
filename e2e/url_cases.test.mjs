// The native URL parser's table of cases, checked against Node's own WHATWG URL
// implementation: every case must give Node the same href and components (or make it throw),
// and every form-data case the same pairs from URLSearchParams. Needs no built application.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

const table = JSON.parse(
  readFileSync(new URL("../tests/util/url_cases.json", import.meta.url), "utf8"),
);

test("the case table is not empty", () => {
  assert.ok(table.urls.length > 100);
  assert.ok(table.form_urlencoded.length > 10);
});

test("Node's URL agrees with every URL case", () => {
  const mismatches = [];
  const expect = (c, what, actual, wanted) => {
    if (actual !== wanted) mismatches.push({ input: c.input, what, actual, wanted });
  };
  for (const c of table.urls) {
    let url;
    try {
      url = new URL(c.input);
    } catch {
      if (!c.failure) mismatches.push({ input: c.input, what: "parse", actual: "throws" });
      continue;
    }
    if (c.failure) {
      mismatches.push({ input: c.input, what: "parse", actual: url.href, wanted: "throws" });
      continue;
    }
    expect(c, "href", url.href, c.href);
    // Node spells an absent host, port or query as "", which the table writes as null.
    if ("host" in c) expect(c, "host", url.hostname, c.host ?? "");
    if ("port" in c) expect(c, "port", url.port, c.port === null ? "" : String(c.port));
    if ("path" in c) expect(c, "path", url.pathname, c.path);
    if ("query" in c) expect(c, "query", url.search, c.query ? `?${c.query}` : "");
  }
  assert.deepEqual(mismatches, []);
});

test("URLSearchParams agrees with every form-data case", () => {
  for (const c of table.form_urlencoded) {
    assert.deepEqual([...new URLSearchParams(c.input)], c.pairs, JSON.stringify(c.input));
  }
});
