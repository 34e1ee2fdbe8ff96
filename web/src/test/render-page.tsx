// Renders one page the way the app does (query cache, router) for component tests, with a
// route table to check where the page navigates. Tooltips take their timing from the page
// itself, as in the app.

import type { ReactNode } from "react";
import { render } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { AppProviders, createQueryClient } from "@/app/providers";

function Where() {
  const location = useLocation();
  return <div data-testid="location">{location.pathname}</div>;
}

/** Renders `page` at `path`; other routes render only the current location. */
export function renderPage(page: ReactNode, path = "/page") {
  const client = createQueryClient();
  // A failed query fails at once, so a test sees the page's failure state without waiting.
  client.setDefaultOptions({ queries: { retry: false, staleTime: 30_000, refetchOnWindowFocus: false } });
  const view = render(
    <AppProviders client={client}>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path={path} element={page} />
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>
    </AppProviders>,
  );
  return { ...view, client };
}

/** The value, or a failed test when it is missing. */
export function present<T>(value: T | undefined | null): T {
  if (value === undefined || value === null) throw new Error("expected a value");
  return value;
}
