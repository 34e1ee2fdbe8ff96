// @vitest-environment node
// The setting keys native code reads and writes, as the test build prints them (path in
// BML_COMMAND_TABLE), against the page's settings table: each is a key of it, and the secrets
// are the table's secrets. Run through `npm run test:contract` after the native test build.

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { z } from "zod";

const tablePath = process.env.BML_COMMAND_TABLE;
if (tablePath === undefined || tablePath === "") {
  throw new Error("BML_COMMAND_TABLE must name the JSON file printed by bml_command_table");
}

const schema = z.object({
  settingKeys: z.object({
    settings: z.array(z.string().min(1)),
    secrets: z.array(z.string().min(1)),
    defaults: z.record(z.string(), z.string()),
  }),
});
const { settingKeys } = schema.parse(JSON.parse(readFileSync(tablePath, "utf8")));
// The table's entries as written: `property: maker("key", ...)`; the secrets are `secret(...)`.
const tableSource = readFileSync(new URL("../src/settings/settings-keys.ts", import.meta.url), "utf8");
const entries = [...tableSource.matchAll(/^\s+\w+: (\w+)\("([^"]+)"/gm)].map(([, maker, key]) => ({ maker, key }));
const tableKeys = new Set(entries.map((e) => e.key));
const secretKeys = new Set(entries.filter((e) => e.maker === "secret").map((e) => e.key));

describe("setting keys of native code", () => {
  it("are checked against a table read whole", () => {
    expect([tableKeys.size > 40, [...secretKeys].sort()]).toEqual([
      true,
      ["account.refresh", "account.token", "ai.apiKey"],
    ]);
  });

  it("are keys of the settings table, none of them a secret", () => {
    expect(settingKeys.settings.length).toBeGreaterThan(0);
    expect(settingKeys.settings.filter((k) => !tableKeys.has(k) || secretKeys.has(k))).toEqual([]);
  });

  it("name as secrets exactly the table's secrets", () => {
    expect([...settingKeys.secrets].sort()).toEqual([...secretKeys].sort());
  });
});

describe("defaults of native code", () => {
  // Defaults written as a text literal: `property: maker("key", c.codec, "default"`; every
  // default native code reads is one, so that the two are compared as written.
  const literalDefaults = new Map(
    [...tableSource.matchAll(/^\s+\w+: \w+\("([^"]+)", c\.\w+, "([^"]*)"/gm)].map(([, key, value]) => [key, value]),
  );

  it("are the settings table's defaults of their keys", () => {
    const defaults = Object.entries(settingKeys.defaults);
    expect([defaults.length > 0, literalDefaults.get("ai.model.chat")]).toEqual([true, "gpt-4o"]);
    expect(defaults.filter(([key, value]) => literalDefaults.get(key) !== value)).toEqual([]);
  });
});
