// Build of the two pages the shell embeds: index.html (window "main") and floating.html
// (window "assistant"). The output in dist/ is compiled into the executable and served from
// app://localhost/, so asset names are content-hashed and the pages carry no inline script.

import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { cspMeta } from "./vite/csp-meta.ts";
import { classMergeTable } from "./vite/class-merge-table.ts";
import { fontPreload } from "./vite/font-preload.ts";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));
const testBuild = process.env.BML_TEST_BUILD === "1";

export default defineConfig({
  base: "/",
  plugins: [
    react(),
    tailwindcss(),
    cspMeta({
      configPath: here("../config/security.json"),
      testBuild,
    }),
    classMergeTable(here("./src")),
    // The interface font's Latin face: the text of both pages' first frames.
    fontPreload(["inter-latin-wght-normal.woff2"]),
  ],
  // Test builds expose a few stores to the whole-app tests; release builds drop that code.
  define: { __BML_TEST_BUILD__: JSON.stringify(testBuild) },
  resolve: {
    alias: { "@": here("./src") },
  },
  // Development builds of the shell load the pages from here.
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // WebKitGTK supports modulepreload itself; the polyfill would only add code to each page.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: { main: here("./index.html"), floating: here("./floating.html") },
      // The icon map takes only each icon's shape data; without this the library's component for
      // every icon (made when its module loads) stays in the start-up bundle, unused.
      treeshake: { manualPureFunctions: ["createLucideIcon"] },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "vite/**/*.test.ts", "contract/**/*.test.ts", "lint/**/*.test.ts"],
    restoreMocks: true,
    // Hang guards only. The machines running these are shared and may have two busy cores, where a
    // render-heavy test that takes a few seconds here takes many times as long.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    setupFiles: ["src/test/setup.ts"],
  },
});
