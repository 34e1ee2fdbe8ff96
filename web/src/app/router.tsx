// The main window's routes. The shell serves only the embedded files, so the route lives in
// the URL fragment (index.html#/logs): a reload on any route loads index.html again.

import type { ReactNode } from "react";
import { createHashRouter, type RouteObject } from "react-router";
import { AppLayout } from "@/components/layout/app-layout";
import { NAV_ITEMS } from "@/config/navigation";
import type { RouteKey } from "@/lib/constants";
import { LogsPage } from "@/pages/logs-page";
import { PlaceholderPage } from "@/pages/placeholder-page";

const BUILT_PAGES: Partial<Record<RouteKey, ReactNode>> = {
  logs: <LogsPage />,
};

export const routes: RouteObject[] = [
  {
    path: "/",
    element: <AppLayout />,
    children: NAV_ITEMS.map((item) => {
      const element = BUILT_PAGES[item.key] ?? <PlaceholderPage title={item.label} />;
      return item.to === "/" ? { index: true, element } : { path: item.to.slice(1), element };
    }),
  },
];

export function createAppRouter() {
  return createHashRouter(routes);
}
