// Renders one page as the app does: inside a router and the page-wide query cache. Tooltips
// take their timing from the page itself, as in the app.

import { render } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { createQueryClient } from "@/app/providers";

export function renderPage(page: ReactNode) {
  return render(
    <MemoryRouter>
      <QueryClientProvider client={createQueryClient()}>
        {page}
      </QueryClientProvider>
    </MemoryRouter>,
  );
}

/** The value, or a failed test when it is missing. */
export function present<T>(value: T | undefined | null): T {
  if (value === undefined || value === null) throw new Error("expected a value");
  return value;
}
