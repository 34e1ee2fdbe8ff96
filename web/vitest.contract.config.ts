// The contract test between the page's command calls and the native command table; needs the
// native test build (scripts/test.sh runs it right after). `npm run test:contract`.

import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

export default defineConfig({
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  test: {
    environment: "node",
    include: ["contract/**/*.contract.ts"],
    // Type-checking the whole page source takes a few seconds on a loaded machine.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
