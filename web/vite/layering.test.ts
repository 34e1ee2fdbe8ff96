// @vitest-environment node
// The import layering of src/ that the lint configuration enforces: each rule refuses its
// violation, and the allowed imports beside it pass.
import { describe, expect, it } from "vitest";
import { lintProbe } from "../lint/probe";

// Only the layering rules.
const refusals = lintProbe(({ ruleId }) => ruleId.startsWith("no-restricted-"));

describe("layering", () => {
  it.each([
    ["src/components/ui/probe.tsx", 'import { api } from "@/lib/api";', "The UI kit imports no store"],
    ["src/components/ui/probe.tsx", 'import { useSettingsStore } from "../../stores/settings-store";', "The UI kit"],
    ["src/components/ui/probe.tsx", 'import { repos } from "@/data/entity-repo";', "The UI kit"],
    ["src/components/ui/probe.tsx", 'import { invoke } from "@/shell";', "never call the bridge"],
    ["src/pages/probe.tsx", 'import { invoke } from "@/shell";', "never call the bridge"],
    ["src/pages/probe.tsx", 'import { bridge } from "../shell/invoke";', "never call the bridge"],
    ["src/components/layout/probe.tsx", 'import { invokeCommand } from "@/lib/api";', "never name a command"],
    ["src/pages/probe.tsx", "export const b = window.__BML__;", "never call the bridge"],
    ["src/live/engine/probe.ts", 'import { useEffect } from "react";', "without React"],
    ["src/live/engine/probe.ts", 'import { create } from "zustand";', "zustand/vanilla"],
    ["src/live/engine/probe.ts", 'import { UpdateBanner } from "@/components/layout/update-banner";', "no React code"],
    ["src/live/engine/probe.ts", 'import { AnswerCards } from "@/live/components/answer-cards";', "no React code"],
    ["src/live/engine/probe.ts", 'import { OverlayApp } from "../overlay/overlay-app";', "no React code"],
    ["src/live/ai/probe.ts", 'import { useEffect } from "react";', "without React"],
    ["src/live/page/probe.tsx", 'import { invoke } from "@/shell";', "never call the bridge"],
    ["src/live/engine/probe.ts", 'import { listen } from "@/shell";', "never call the bridge"],
    ["src/live/engine/probe.ts", 'import { invokeCommand } from "@/lib/api";', "never name a command"],
  ])("%s refuses %s", async (file, code, reason) => {
    const found = await refusals(file, `${code}\n`);
    expect(found).toHaveLength(1);
    expect(found[0]).toMatch(/^no-restricted-(imports|properties): /);
    expect(found[0]).toContain(reason);
  });

  it.each([
    ["src/components/ui/probe.tsx", 'import { cn } from "@/lib/utils";'],
    [
      "src/pages/probe.tsx",
      'import { api } from "@/lib/api";\nimport { useSettingsStore } from "@/stores/settings-store";',
    ],
    ["src/live/engine/probe.ts", 'import { createStore } from "zustand/vanilla";\nimport { api } from "@/lib/api";'],
    ["src/lib/api/probe.ts", 'import { invoke } from "@/shell";'],
  ])("%s may use %s", async (file, code) => {
    expect(await refusals(file, `${code}\n`)).toEqual([]);
  });
});
