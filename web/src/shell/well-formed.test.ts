import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeBridge } from "../test/fake-bridge";
import { emit } from "./events";
import { invoke } from "./invoke";
import { toWellFormed, wellFormedByPattern, wellFormedText } from "./well-formed";

afterEach(removeBridge);

const EMOJI = "\u{1F600}"; // one emoji, two UTF-16 units
const HIGH = EMOJI.slice(0, 1);
const LOW = EMOJI.slice(1);

describe("wellFormedText", () => {
  it.each([
    ["plain text", "hello", "hello"],
    ["a whole emoji", `a${EMOJI}b`, `a${EMOJI}b`],
    ["an emoji cut after its first half", `cut ${HIGH}`, "cut \uFFFD"],
    ["the second half alone", `${LOW}rest`, "\uFFFDrest"],
    ["halves in the wrong order", `${LOW}${HIGH}`, "\uFFFD\uFFFD"],
    ["two high halves before a pair", `${HIGH}${EMOJI}`, `\uFFFD${EMOJI}`],
    ["empty text", "", ""],
  ])("%s", (_name, input, expected) => {
    expect(wellFormedText(input)).toBe(expected);
    expect(wellFormedByPattern(input)).toBe(expected);
    // What the native side receives now encodes without a lone-surrogate escape.
    expect(JSON.stringify(wellFormedText(input))).not.toMatch(/\\ud[89a-f]/i);
  });
});

describe("toWellFormed", () => {
  it("mends strings at any depth, keys included, and keeps numbers, nulls and booleans", () => {
    const input = {
      text: `x${HIGH}`,
      n: 3,
      none: null,
      flag: true,
      list: ["ok", [LOW], { deep: { deeper: `${HIGH}y` } }],
      [`k${HIGH}`]: "v",
    };
    expect(toWellFormed(input)).toEqual({
      text: "x\uFFFD",
      n: 3,
      none: null,
      flag: true,
      list: ["ok", ["\uFFFD"], { deep: { deeper: "\uFFFDy" } }],
      "k\uFFFD": "v",
    });
    // The input itself is left alone.
    expect(input.text).toBe(`x${HIGH}`);
  });

  it("returns the very same objects when nothing needs a change", () => {
    const vec = Array.from({ length: 1536 }, (_, i) => i / 1536);
    const clean = { entity: { id: "e1", data: { text: `fine ${EMOJI}` } }, queryVec: vec };
    expect(toWellFormed(clean)).toBe(clean);

    const mixed = { keep: { a: "same" }, mend: { b: `bad${HIGH}` } };
    const out = toWellFormed(mixed);
    expect(out).not.toBe(mixed);
    expect(out.keep).toBe(mixed.keep);
    expect(out.mend).toEqual({ b: "bad\uFFFD" });
  });

  it("keeps a __proto__ key a key, and leaves toJSON values and cycles to JSON", () => {
    const withProto = JSON.parse('{"__proto__": "\\ud800", "a": 1}') as Record<string, unknown>;
    const out = toWellFormed(withProto);
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype);
    expect(JSON.stringify(out)).toBe('{"__proto__":"\uFFFD","a":1}');

    const when = new Date(0);
    expect(toWellFormed({ when }).when).toBe(when);

    const cyclic: Record<string, unknown> = { text: "a" };
    cyclic.self = cyclic;
    expect(toWellFormed(cyclic)).toBe(cyclic);
  });
});

describe("calls leave the page well-formed", () => {
  it("invoke and emit send mended arguments", async () => {
    const bridge = installFakeBridge();
    await invoke("entity_put", { entity: { id: "t1", data: { text: `said ${HIGH}` } } });
    await emit("copilot:update", { cards: [{ text: `${LOW}answer` }] });

    expect(bridge.calls).toEqual([
      { command: "entity_put", args: { entity: { id: "t1", data: { text: "said \uFFFD" } } } },
      {
        command: "plugin:event|emit",
        args: { event: "copilot:update", payload: { cards: [{ text: "\uFFFDanswer" }] } },
      },
    ]);
    for (const call of bridge.calls) expect(JSON.stringify(call.args)).not.toMatch(/\\ud[89a-f]/i);
  });
});
