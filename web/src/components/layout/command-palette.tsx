// The command palette: go to any page, launch the meeting tools, open the assistant.

import { useNavigate } from "react-router";
import { Command, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList } from "@/components/ui/command";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { Icons } from "@/components/icons";
import { NAV_ITEMS } from "@/config/navigation";
import { api } from "@/lib/api";
import { openAssistantWindow } from "@/windows/assistant-window";
import { ROUTES } from "@/config/constants";
import { useCommandPaletteStore } from "@/stores/command-palette-store";

interface PaletteCommand {
  id: string;
  group: "Navigate" | "Launch" | "Actions";
  label: string;
  run: () => void;
}

const PALETTE_GROUPS = ["Navigate", "Launch", "Actions"] as const;

const LAUNCHES: readonly [string, string][] = [
  ["chrome", "Open Chrome"],
  ["meet", "Open Google Meet"],
  ["zoom", "Open Zoom"],
  ["teams", "Open Microsoft Teams"],
];

function usePaletteCommands(): PaletteCommand[] {
  const navigate = useNavigate();
  const go = (to: string) => () => void navigate(to);
  return [
    ...NAV_ITEMS.map((item) => ({
      id: `nav:${item.key}`,
      group: "Navigate" as const,
      label: `Go to ${item.label}`,
      run: go(item.to),
    })),
    ...LAUNCHES.map(([kind, label]) => ({
      id: `launch:${kind}`,
      group: "Launch" as const,
      label,
      run: () => {
        api.launcher.launch(kind).catch(() => undefined);
      },
    })),
    {
      id: "action:floating",
      group: "Actions",
      label: "Open Floating Assistant",
      run: () => void openAssistantWindow(),
    },
    { id: "action:answer", group: "Actions", label: "Generate an answer", run: go(ROUTES.answer) },
  ];
}

export function CommandPalette() {
  const open = useCommandPaletteStore((s) => s.open);
  const setOpen = useCommandPaletteStore((s) => s.setOpen);
  const commands = usePaletteCommands();

  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent className="overflow-hidden p-0" showCloseButton={false}>
        <DialogTitle className="sr-only">Command palette</DialogTitle>
        <DialogDescription className="sr-only">Search for a page or an action to run.</DialogDescription>
        <Command label="Command palette">
          <CommandInput placeholder="Search commands…" autoFocus />
          <CommandList>
            <CommandEmpty>No commands found.</CommandEmpty>
            {PALETTE_GROUPS.map((group) => (
              <CommandGroup key={group} heading={group}>
                {commands
                  .filter((c) => c.group === group)
                  .map((c) => (
                    <CommandItem
                      key={c.id}
                      value={`${c.group} ${c.label}`}
                      data-command-id={c.id}
                      onSelect={() => {
                        c.run();
                        setOpen(false);
                      }}
                    >
                      {group === "Navigate" ? (
                        <Icons.chevronRight />
                      ) : group === "Launch" ? (
                        <Icons.rocket />
                      ) : (
                        <Icons.sparkles />
                      )}
                      {c.label}
                    </CommandItem>
                  ))}
              </CommandGroup>
            ))}
          </CommandList>
        </Command>
      </DialogContent>
    </Dialog>
  );
}
