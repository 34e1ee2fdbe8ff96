// The live engine's replay figures (bench/live/engine_replay_bench.mjs runs this); not part of
// the unit tests.

import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

export default defineConfig({
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  test: {
    environment: "node",
    dir: fileURLToPath(new URL("../bench/live", import.meta.url)),
    include: ["**/*.replay.ts"],
  },
});
