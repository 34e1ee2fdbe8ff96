// Adds a preload link for each named font file to every page, so the font has arrived before
// the first render's text needs it: a face made from a bundled file costs a few hundred
// microseconds per size and weight, one found through the system's font configuration about a
// millisecond, and a face still loading would draw the first frame in the fallback and lay it
// out again. The files are the build's own hashed assets; a name that matches none fails the
// build instead of shipping a page that preloads nothing.

import type { Plugin } from "vite";

interface EmittedAsset {
  type: string;
  fileName: string;
  originalFileNames?: readonly string[];
}

/** The emitted file of each source file named in `fonts` (by its base name). */
export function fontAssets(bundle: Record<string, EmittedAsset>, fonts: readonly string[]): string[] {
  return fonts.map((font) => {
    const found = Object.values(bundle).find(
      (asset) =>
        asset.type === "asset" && (asset.originalFileNames ?? []).some((name) => name.split("/").pop() === font),
    );
    if (found === undefined) throw new Error(`font preload: no emitted asset for ${font}`);
    return found.fileName;
  });
}

export function fontPreload(fonts: readonly string[]): Plugin {
  return {
    name: "bml-font-preload",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        if (context.bundle === undefined) return [];
        return fontAssets(context.bundle, fonts).map((file) => ({
          tag: "link",
          attrs: { rel: "preload", href: `/${file}`, as: "font", type: "font/woff2", crossorigin: "" },
          injectTo: "head" as const,
        }));
      },
    },
  };
}
