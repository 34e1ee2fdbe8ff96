// @vitest-environment node
// The room order of src/ as the lint run applies it: every arrow up the order, into a room the
// table does not know or out of src/ is refused, downward and in-room imports pass.
import { describe, expect, it } from "vitest";
import { lintProbe } from "./probe";

// Only the room order.
const refusals = lintProbe(({ ruleId }) => ruleId === "rooms/order");

describe("room order", () => {
  it.each([
    ["src/config/probe.ts", 'import type { IconName } from "@/components/icons";', "config may not import components"],
    ["src/components/layout/probe.tsx", 'import { lazyPage } from "@/app/router";', "components may not import app"],
    [
      "src/components/probe.tsx",
      'import { LiveSessionMount } from "../live/components/x";',
      "may not import live/components",
    ],
    [
      "src/hooks/probe.ts",
      'import type { SessionContext } from "@/live/engine/context";',
      "hooks may not import live/engine",
    ],
    ["src/stores/probe.ts", 'import { assertAccountBaseUrl } from "@/account";', "stores may not import account"],
    ["src/data/probe.ts", 'export { embedText } from "@/ai/embed";', "data may not import ai"],
    ["src/logs/probe.ts", 'export * from "../stores/api-log-store";', "logs may not import stores"],
    ["src/lib/probe.ts", 'const m = () => import("@/pages/logs/logs-page");', "lib may not import pages"],
    ["src/shell/probe.ts", 'type T = typeof import("@/lib/api");', "shell may not import lib"],
    [
      "src/live/engine/probe.ts",
      'import { AnswerCards } from "@/live/components/answer-cards";',
      "may not import live/components",
    ],
    ["src/live/ai/probe.ts", 'import type { LiveState } from "@/live/engine";', "live/ai may not import live/engine"],
    [
      "src/pages/probe.tsx",
      'import { LiveInterviewPage } from "@/live/page/live-interview-page";',
      "may not import live/page",
    ],
    [
      "src/app/probe.tsx",
      'import { OverlayApp } from "@/live/overlay/overlay-app";',
      "app may not import live/overlay",
    ],
    ["src/lib/probe.ts", 'import { installTestHooks } from "@/test-hooks";', "names no room"],
    ["src/lib/probe.ts", 'import { fakeBridge } from "@/test/fake-bridge";', "names no room"],
    ["src/pages/probe.tsx", 'import { App } from "@/app";', "names no room"],
    ["src/newroom/probe.ts", 'import { cn } from "@/lib/utils";', "room 'newroom' has no place"],
    ["src/lib/probe.ts", 'import security from "../../config/security.json";', "leaves src/"],
    ["src/lib/probe.ts", "const load = (name: string) => import(name);", "path is computed"],
  ])("%s refuses %s", async (file, code, reason) => {
    const found = await refusals(file, `${code}\n`);
    expect(found).toHaveLength(1);
    expect(found[0]).toMatch(/^rooms\/order: /);
    expect(found[0]).toContain(reason);
  });

  it.each([
    ["src/lib/probe.ts", 'import { invoke } from "@/shell";\nimport { ROUTES } from "../config/constants";'],
    ["src/live/engine/probe.ts", 'import type { LiveState } from "./types";\nimport { apiLog } from "@/ai/api-log";'],
    [
      "src/live/hooks/probe.ts",
      'import { createLiveSession } from "@/live/engine";\nimport { useEffect } from "react";',
    ],
    ["src/app/probe.tsx", 'const page = () => import("@/pages/logs/logs-page");\nimport "@/styles/globals.css";'],
    ["src/main.tsx", 'import { App } from "@/app";\nimport { installTestHooks } from "./test-hooks";'],
    ["src/live/page/probe.test.tsx", 'import { AppLayout } from "@/app/app-layout";'],
    ["src/test/probe.ts", 'import { AppRoutes } from "@/app/router";'],
  ])("%s may use %s", async (file, code) => {
    expect(await refusals(file, `${code}\n`)).toEqual([]);
  });
});
