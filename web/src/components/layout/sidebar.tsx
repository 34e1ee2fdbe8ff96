// The main window's navigation: brand, the grouped entries, and the provider status.

import { useLocation } from "react-router";
import { Icons } from "@/components/icons";
import { ScrollArea } from "@/components/ui/scroll-area";
import { NAV_GROUPS, NAV_ITEMS, type NavItem } from "@/config/navigation";
import { cn } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settings-store";

const LINK =
  "flex h-8 items-center gap-2.5 rounded-md px-2.5 text-sm transition-colors hover:bg-accent hover:text-foreground [&_svg]:size-4";
const LINK_IDLE = `${LINK} text-muted-foreground`;
const LINK_ACTIVE = `${LINK} bg-accent font-medium text-foreground`;

// A plain fragment link: the hash router follows the location change itself, and the sidebar
// reads the location once for all its entries instead of once per entry (a cheaper first render).
function SidebarLink({ item, active, locked }: { item: NavItem; active: boolean; locked: boolean }) {
  const Icon = Icons[item.icon];
  return (
    <a href={`#${item.to}`} aria-current={active ? "page" : undefined} className={active ? LINK_ACTIVE : LINK_IDLE}>
      <Icon />
      <span className="flex-1 truncate">{item.label}</span>
      {locked && (
        <span role="img" aria-label="Needs AI provider" className="opacity-60 [&_svg]:size-3!">
          <Icons.lock />
        </span>
      )}
    </a>
  );
}

/** Whether the entry at `to` is the current page: the dashboard only at "/", others also below. */
function isActiveEntry(to: string, pathname: string): boolean {
  return to === "/" ? pathname === "/" : pathname === to || pathname.startsWith(`${to}/`);
}

export function Sidebar() {
  const providerReady = useSettingsStore((s) => s.providerReady);
  const appVersion = useSettingsStore((s) => s.appVersion);
  const showLab = useSettingsStore((s) => s.features.evalHarness || s.features.recordReplay);
  const { pathname } = useLocation();
  const items = NAV_ITEMS.filter((item) => item.key !== "lab" || showLab);

  return (
    <aside className="flex w-60 shrink-0 flex-col border-r bg-card/40">
      <div className="flex h-14 items-center gap-2.5 px-4">
        <div className="flex size-8 items-center justify-center rounded-md bg-primary text-primary-foreground [&_svg]:size-4">
          <Icons.sparkles />
        </div>
        <div className="leading-tight">
          <div className="text-sm font-semibold">Brindlemark</div>
          <div className="text-xs text-muted-foreground">Lab</div>
        </div>
      </div>
      <ScrollArea className="min-h-0 flex-1">
        <nav aria-label="Main" className="space-y-4 px-3 py-2">
          {NAV_GROUPS.map((group) => (
            <div key={group} className="space-y-0.5">
              <div className="px-2.5 pb-1 text-[11px] font-medium uppercase tracking-wide text-muted-foreground/70">
                {group}
              </div>
              {items
                .filter((item) => item.group === group)
                .map((item) => (
                  <SidebarLink
                    key={item.key}
                    item={item}
                    active={isActiveEntry(item.to, pathname)}
                    locked={item.ai === true && !providerReady}
                  />
                ))}
            </div>
          ))}
        </nav>
      </ScrollArea>
      <div className="space-y-2 border-t p-3">
        <div
          data-slot="provider-status"
          className={cn(
            "rounded-md px-2.5 py-1.5 text-xs",
            providerReady ? "bg-success/15 text-success" : "bg-warning/15 text-warning",
          )}
        >
          {providerReady ? "AI provider connected" : "No AI provider — local features only"}
        </div>
        <div className="px-1 text-[11px] text-muted-foreground">
          Brindlemark Lab{appVersion !== "" && ` v${appVersion}`}
        </div>
      </div>
    </aside>
  );
}
