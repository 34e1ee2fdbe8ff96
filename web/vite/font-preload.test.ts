import { describe, expect, it } from "vitest";
import { fontAssets } from "./font-preload";

const bundle = {
  "assets/main-AAAAAAAA.js": { type: "chunk", fileName: "assets/main-AAAAAAAA.js" },
  "assets/inter-latin-wght-normal-BBBBBBBB.woff2": {
    type: "asset",
    fileName: "assets/inter-latin-wght-normal-BBBBBBBB.woff2",
    originalFileNames: ["node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2"],
  },
  "assets/inter-latin-ext-wght-normal-CCCCCCCC.woff2": {
    type: "asset",
    fileName: "assets/inter-latin-ext-wght-normal-CCCCCCCC.woff2",
    originalFileNames: ["node_modules/@fontsource-variable/inter/files/inter-latin-ext-wght-normal.woff2"],
  },
};

describe("fontAssets", () => {
  it("finds each font's emitted file by its exact source name", () => {
    expect(fontAssets(bundle, ["inter-latin-wght-normal.woff2"])).toEqual([
      "assets/inter-latin-wght-normal-BBBBBBBB.woff2",
    ]);
    expect(fontAssets(bundle, ["inter-latin-ext-wght-normal.woff2"])).toEqual([
      "assets/inter-latin-ext-wght-normal-CCCCCCCC.woff2",
    ]);
  });

  it("fails the build for a font the bundle does not hold", () => {
    expect(() => fontAssets(bundle, ["inter-greek-wght-normal.woff2"])).toThrow(/no emitted asset/);
  });
});
