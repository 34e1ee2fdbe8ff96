import { describe, expect, it } from "vitest";
import { FALLBACK_WHISPER_MODELS, formatModelSize, modelHint, modelOptionLabel, modelsFromListing } from "./models";

describe("formatModelSize", () => {
  it.each([
    [0, ""],
    [147951465, "148 MB"],
    [487601967, "488 MB"],
    [999_499_999, "999 MB"],
    [1e9, "1.0 GB"],
    [1533763059, "1.5 GB"],
    [1080732978, "1.1 GB"],
    [3095033483, "3.1 GB"],
  ])("%d bytes -> %j", (bytes, text) => {
    expect(formatModelSize(bytes)).toBe(text);
  });
});

describe("modelHint", () => {
  it.each([
    ["ggml-base.en.bin", " · English only"],
    ["ggml-large-v3-turbo.bin", " · ⚡ fast, 99 languages"],
    ["ggml-large-v3-q5_0.bin", " · most accurate, 99 languages"],
    ["ggml-large-v3.bin", " · most accurate, 99 languages"],
    ["ggml-medium-q8_0.bin", " · quantized"],
    ["ggml-small.bin", " · multilingual"],
  ])("%s", (name, hint) => {
    expect(modelHint(name)).toBe(hint);
  });

  it("labels the fallback list with size and hint", () => {
    expect(FALLBACK_WHISPER_MODELS.map(modelOptionLabel)).toEqual([
      "ggml-base.bin · 148 MB · multilingual",
      "ggml-small.bin · 488 MB · multilingual",
      "ggml-medium.bin · 1.5 GB · multilingual",
      "ggml-large-v3-turbo.bin · 1.6 GB · ⚡ fast, 99 languages",
      "ggml-large-v3-q5_0.bin · 1.1 GB · most accurate, 99 languages",
      "ggml-large-v3.bin · 3.1 GB · most accurate, 99 languages",
    ]);
    expect(modelOptionLabel({ name: "ggml-tiny.bin", size: 0 })).toBe("ggml-tiny.bin · multilingual");
  });
});

describe("modelsFromListing", () => {
  it.each<[string, unknown, string[]]>([
    ["not an array", { path: "ggml-base.bin" }, []],
    ["no model files", [{ path: "README.md", size: 1 }, { path: "ggml-x.zip" }, { path: "models/ggml-a.bin" }], []],
    [
      "model files sorted by name, others dropped",
      [{ path: "ggml-small.bin", size: 5 }, { path: ".gitattributes" }, { path: "ggml-base.bin" }, null, "x"],
      ["ggml-base.bin:0", "ggml-small.bin:5"],
    ],
  ])("%s", (_title, reply, expected) => {
    expect(modelsFromListing(reply).map((m) => `${m.name}:${String(m.size)}`)).toEqual(expected);
  });
});
