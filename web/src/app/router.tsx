// The main window's routes. The shell serves only the embedded files, so the route lives in
// the URL fragment (index.html#/logs): a reload on any route loads index.html again. Every
// route has its page, which loads its code on first visit; `preloadRoute` fetches the one a
// start-up lands on before the first render.

import { useEffect } from "react";
import { useRoutes, type RouteObject } from "react-router";
import { lazyPage, type LazyPage } from "@/lib/lazy-page";
import { AppLayout } from "./app-layout";
import { preloadLiveSession } from "@/live/components/live-session-mount";
import { NAV_ITEMS } from "@/config/navigation";
import type { RouteKey } from "@/config/constants";
import { DashboardPage } from "@/pages/dashboard/dashboard-page";

const PAGES: Record<RouteKey, LazyPage> = {
  // The landing page is part of the start-up bundle.
  dashboard: { element: <DashboardPage />, preload: () => Promise.resolve() },
  logs: lazyPage(() => import("@/pages/logs/logs-page").then((m) => m.LogsPage)),
  settings: lazyPage(() => import("@/pages/settings/settings-page").then((m) => m.SettingsPage)),
  cv: lazyPage(() => import("@/pages/cv/cv-intelligence-page").then((m) => m.CvIntelligencePage)),
  jd: lazyPage(() => import("@/pages/jd/jd-analyzer-page").then((m) => m.JdAnalyzerPage)),
  answer: lazyPage(() => import("@/pages/answer/answer-engine-page").then((m) => m.AnswerEnginePage)),
  stories: lazyPage(() => import("@/pages/stories/story-bank-page").then((m) => m.StoryBankPage)),
  weakness: lazyPage(() => import("@/pages/weakness/weakness-shield-page").then((m) => m.WeaknessShieldPage)),
  flashcards: lazyPage(() => import("@/pages/flashcards/drill-cards-page").then((m) => m.DrillCardsPage)),
  goal: lazyPage(() => import("@/pages/goal/new-interview-page").then((m) => m.NewInterviewPage)),
  launcher: lazyPage(() => import("@/pages/launcher/launcher-page").then((m) => m.LauncherPage)),
  browser: lazyPage(() => import("@/pages/browser/in-app-browser-page").then((m) => m.InAppBrowserPage)),
  practice: lazyPage(() => import("@/pages/practice/practice-lab-page").then((m) => m.PracticeLabPage)),
  reports: lazyPage(() => import("@/pages/reports/reports-page").then((m) => m.ReportsPage)),
  lab: lazyPage(() => import("@/pages/lab/lab-page").then((m) => m.LabPage)),
  company: lazyPage(() => import("@/pages/company/company-research-page").then((m) => m.CompanyResearchPage)),
  live: withLiveSession(lazyPage(() => import("@/live/page/live-interview-page").then((m) => m.LiveInterviewRoute))),
};

// The live page renders inside the live session's provider, whose code loads with it.
function withLiveSession(page: LazyPage): LazyPage {
  return {
    element: page.element,
    preload: () => Promise.all([page.preload(), preloadLiveSession()]).then(() => undefined),
  };
}

const routes: RouteObject[] = [
  {
    path: "/",
    element: <AppLayout />,
    children: NAV_ITEMS.map((item) => {
      const element = PAGES[item.key].element;
      return item.to === "/" ? { index: true, element } : { path: item.to.slice(1), element };
    }),
  },
];

/** The page of the current location, inside the app's frame. */
export function AppRoutes() {
  usePreloadPagesWhenIdle();
  return useRoutes(routes);
}

// Every page's code is fetched a second after start-up, once the first frame is out, so a
// first visit renders at once instead of waiting for its chunks; a failed fetch is tried
// again on the visit.
function usePreloadPagesWhenIdle(): void {
  useEffect(() => {
    let cancelled = false;
    const timer = setTimeout(() => {
      void (async () => {
        for (const page of Object.values(PAGES)) {
          if (cancelled) return;
          await page.preload().catch(() => undefined);
        }
      })();
    }, 1000);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, []);
}

/** Loads the code of the page at `hash` ("#/logs"); resolves at once for an unknown route. */
export function preloadRoute(hash: string): Promise<void> {
  const path = hash.replace(/^#/, "").replace(/[?#].*$/, "") || "/";
  const item = NAV_ITEMS.find((i) => i.to === path || i.to === path.replace(/\/+$/, ""));
  const page = item === undefined ? undefined : PAGES[item.key];
  return page === undefined ? Promise.resolve() : page.preload();
}
