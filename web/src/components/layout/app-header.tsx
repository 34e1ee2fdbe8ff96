// The bar above every page: palette opener, capture indicator, quick actions.

import { useNavigate } from "react-router";
import { Icons } from "@/components/icons";
import { Button } from "@/components/ui/button";
import { CaptureIndicator } from "@/components/layout/capture-indicator";
import { openAssistantWindow } from "@/windows/assistant-window";
import { ROUTES } from "@/config/constants";
import { useCommandPaletteStore } from "@/stores/command-palette-store";

export function AppHeader() {
  const toggle = useCommandPaletteStore((s) => s.toggle);
  const navigate = useNavigate();
  return (
    <header className="flex h-14 shrink-0 items-center gap-3 border-b px-4">
      <button
        type="button"
        onClick={toggle}
        className="flex h-9 w-full min-w-48 max-w-md items-center gap-2 rounded-md border bg-muted/40 px-3 text-sm text-muted-foreground hover:bg-muted [&_svg]:size-4"
      >
        <Icons.search />
        <span className="flex-1 truncate text-left">Search or run a command…</span>
        <kbd className="rounded border bg-background px-1.5 py-0.5 font-mono text-[10px]">Ctrl+Space</kbd>
      </button>
      <div className="flex-1" />
      {/* With the source shown (the widest windows) it gives way first: the source ends in an
          ellipsis before the search box narrows. Below, its shorter texts stay whole and the
          search box narrows for them. */}
      <div className="flex shrink-0 justify-end min-[120rem]:min-w-0 min-[120rem]:shrink-1000">
        <CaptureIndicator />
      </div>
      <Button size="sm" variant="outline" onClick={() => void navigate(ROUTES.practice)}>
        Practice
      </Button>
      <Button size="sm" variant="secondary" onClick={() => void openAssistantWindow()}>
        Floating
      </Button>
    </header>
  );
}
