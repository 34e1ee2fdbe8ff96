// The live session's mount at a route, around a stand-in page.

import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { LiveSessionMount } from "@/live/components/live-session-mount";

export function mountedAt(path: string, page: ReactNode) {
  return (
    <MemoryRouter initialEntries={[path]}>
      <LiveSessionMount>{page}</LiveSessionMount>
    </MemoryRouter>
  );
}
