// @vitest-environment node
// The events the page listens to and sends, read from the sources, against the native event
// table that the test build prints beside the commands (path in BML_COMMAND_TABLE): every event
// listened to is sent by native code, under the name the page builds and with the payload it
// reads, or by a page; every event a page sends is listened to. Run through
// `npm run test:contract` after the native test build.

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { z } from "zod";
import { eventProblems } from "./event-uses";
import { loadAppProgram, pageEventUses, srcRelative } from "./load-program";

const tablePath = process.env.BML_COMMAND_TABLE;
if (tablePath === undefined || tablePath === "") {
  throw new Error("BML_COMMAND_TABLE must name the JSON file printed by bml_command_table");
}

const tableSchema = z.object({
  events: z.array(
    z.object({
      name: z.string().min(1),
      payload: z.enum(["object", "text", "number", "none", "stream"]),
      keys: z.array(z.string().min(1)),
    }),
  ),
});

const { events } = tableSchema.parse(JSON.parse(readFileSync(tablePath, "utf8")));
const { uses, unresolved } = pageEventUses(loadAppProgram());
const listened = new Set(uses.filter((u) => u.kind === "listen").flatMap((u) => u.names));

describe("native event table", () => {
  it("is sorted by name without repeats", () => {
    const names = events.map((e) => e.name);
    expect(names).toEqual([...new Set(names)].sort());
  });
});

describe("events of the page", () => {
  it("are all read from the sources", () => {
    expect(unresolved.map((u) => `${srcRelative(u.site)}: ${u.reason}`)).toEqual([]);
    // A broken extraction finds none: the run's events are listened to with their payload types.
    const chunk = uses.find((u) => u.kind === "listen" && u.names.includes("stt:{}:chunk"));
    expect(chunk?.payload).toEqual({ form: "object", keys: expect.arrayContaining(["wavBase64", "rms"]) as unknown });
    expect(uses.filter((u) => u.kind === "emit").length).toBeGreaterThan(3);
  });

  it("match the native table and each other", () => {
    expect(eventProblems(uses, events, srcRelative)).toEqual([]);
  });

  it("cover every native event but the screen watch's, read by its snapshot command", () => {
    expect(events.map((e) => e.name).filter((n) => !listened.has(n))).toEqual(["screen:{}:watch"]);
  });
});
