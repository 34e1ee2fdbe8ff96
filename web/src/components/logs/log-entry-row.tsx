// One call of the log: a summary line that expands into its error, request, response and meta.
// All texts are shown as text; a logged response can hold anything.

import { useState } from "react";
import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { copyText } from "@/lib/clipboard";
import { cn } from "@/lib/utils";
import type { ApiLogEntry } from "@/stores/api-log-store";

const CATEGORY_CLASSES: Record<string, string> = {
  chat: "bg-primary/15 text-primary",
  stream: "bg-violet-500/15 text-violet-400",
  embed: "bg-cyan-500/15 text-cyan-400",
  rag: "bg-amber-500/15 text-amber-400",
  stt: "bg-emerald-500/15 text-emerald-400",
  ws: "bg-blue-500/15 text-blue-400",
  screen: "bg-pink-500/15 text-pink-400",
};

/** The time of day on the 24-hour clock in the system's locale; the raw text if unparsable. */
function formatLogTime(at: string): string {
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return at;
  try {
    return date.toLocaleTimeString(undefined, { hour12: false, hour: "2-digit", minute: "2-digit", second: "2-digit" });
  } catch {
    return at;
  }
}

/** The first non-empty of request, response and error, on one line, at most 140 characters. */
function logPreview(entry: ApiLogEntry): string | null {
  for (const text of [entry.request, entry.response, entry.error]) {
    if (text !== undefined && text.trim() !== "") return text.replace(/\s+/g, " ").trim().slice(0, 140);
  }
  return null;
}

function Section({ label, text, tone }: { label: string; text: string; tone?: "error" }) {
  return (
    <div className="space-y-1">
      <div className="flex items-center justify-between">
        <span className={cn("text-xs font-medium", tone === "error" ? "text-destructive" : "text-muted-foreground")}>
          {label}
        </span>
        <button
          type="button"
          className="text-xs text-muted-foreground hover:text-foreground"
          aria-label={`copy ${label}`}
          onClick={() => void copyText(text)}
        >
          copy
        </button>
      </div>
      <pre
        className={cn(
          "max-h-80 overflow-auto whitespace-pre-wrap break-words rounded-md bg-muted/50 p-2 font-mono text-xs",
          tone === "error" && "text-destructive",
        )}
      >
        {text}
      </pre>
    </div>
  );
}

export function LogEntryRow({ entry }: { entry: ApiLogEntry }) {
  const [open, setOpen] = useState(false);
  const preview = open ? null : logPreview(entry);
  const StatusIcon =
    entry.status === "pending" ? Icons.spinner : entry.status === "error" ? Icons.errorCircle : Icons.checkCircle;
  const hasMeta = entry.meta !== undefined && Object.keys(entry.meta).length > 0;

  return (
    <div data-slot="log-entry" data-status={entry.status} className="rounded-lg border">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => {
          setOpen((v) => !v);
        }}
        className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm hover:bg-accent/40 [&_svg]:size-4"
      >
        {open ? <Icons.chevronDown /> : <Icons.chevronRight />}
        <StatusIcon
          className={cn(
            entry.status === "pending" && "animate-spin text-muted-foreground",
            entry.status === "error" && "text-destructive",
            entry.status === "ok" && "text-success",
          )}
        />
        <span className="font-mono text-xs tabular-nums text-muted-foreground">{formatLogTime(entry.at)}</span>
        <Badge
          className={cn("border-transparent", CATEGORY_CLASSES[entry.category] ?? "bg-muted text-muted-foreground")}
        >
          {entry.category}
        </Badge>
        <span className="min-w-0 flex-1 truncate">{entry.label}</span>
        {entry.model !== undefined && (
          <span className="hidden truncate text-xs text-muted-foreground md:inline">{entry.model}</span>
        )}
        <span className="font-mono text-xs tabular-nums text-muted-foreground">
          {entry.status === "pending" ? "…" : entry.durationMs !== undefined ? `${String(entry.durationMs)}ms` : ""}
        </span>
      </button>
      {preview !== null && <div className="truncate px-9 pb-2 font-mono text-xs text-muted-foreground">{preview}</div>}
      {open && (
        <div className="space-y-3 border-t px-3 py-3">
          {entry.error !== undefined && <Section label="Error" text={entry.error} tone="error" />}
          {entry.request !== undefined && <Section label="Request" text={entry.request} />}
          {entry.response !== undefined && <Section label="Response" text={entry.response} />}
          {hasMeta && <Section label="Meta" text={JSON.stringify(entry.meta, null, 2)} />}
        </div>
      )}
    </div>
  );
}
