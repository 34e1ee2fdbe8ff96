// The Logs page: every API call of this window's session, filterable and searchable, with the
// cost meter above it and an export of the whole log.

import { useMemo, useState } from "react";
import { CostMeterStrip } from "@/components/logs/cost-meter-strip";
import { LogEntryRow } from "@/components/logs/log-entry-row";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { PageHeader } from "@/components/ui/page-header";
import { Switch } from "@/components/ui/switch";
import { downloadTextFile } from "@/lib/download";
import { cn } from "@/lib/utils";
import { useApiLogStore, type ApiLogEntry } from "@/stores/api-log-store";

const LOG_CATEGORY_FILTERS = [
  { filter: "all", label: "All" },
  { filter: "chat", label: "Chat / Router" },
  { filter: "stream", label: "Answer stream" },
  { filter: "embed", label: "Embeddings" },
  { filter: "rag", label: "Retrieval" },
  { filter: "stt", label: "Transcription" },
  { filter: "ws", label: "Realtime" },
  { filter: "screen", label: "Screen" },
  { filter: "other", label: "Other" },
] as const;

export type LogFilter = (typeof LOG_CATEGORY_FILTERS)[number]["filter"];

const LOG_EXPORT_FILE = "brindlemark-logs.json";

function matchesLogFilter(entry: ApiLogEntry, filter: LogFilter, search: string): boolean {
  if (filter !== "all" && entry.category !== filter) return false;
  const needle = search.trim().toLowerCase();
  if (needle === "") return true;
  const haystack = [entry.label, entry.model, entry.request, entry.response, entry.error]
    .map((part) => part ?? "")
    .join(" ")
    .toLowerCase();
  return haystack.includes(needle);
}

/** The export file's text: every entry in store order, whatever the filter. */
export function logExportText(entries: readonly ApiLogEntry[]): string {
  return JSON.stringify(entries, null, 2);
}

export function LogsPage() {
  const entries = useApiLogStore((s) => s.entries);
  const enabled = useApiLogStore((s) => s.enabled);
  const setEnabled = useApiLogStore((s) => s.setEnabled);
  const clear = useApiLogStore((s) => s.clear);
  const [filter, setFilter] = useState<LogFilter>("all");
  const [search, setSearch] = useState("");

  const shown = useMemo(() => entries.filter((e) => matchesLogFilter(e, filter, search)), [entries, filter, search]);
  const empty = entries.length === 0;

  return (
    <div>
      <PageHeader
        title="Logs"
        description="Every API call the app makes — router decisions, answer streams, embeddings, transcription, retrieval, and realtime — with full request/response, timing, and errors. Local only; nothing leaves your machine."
        actions={
          <>
            <div className="flex items-center gap-2">
              <Switch id="logs-recording" checked={enabled} onCheckedChange={setEnabled} />
              <Label htmlFor="logs-recording">Recording</Label>
            </div>
            <Button
              size="sm"
              variant="outline"
              disabled={empty}
              onClick={() => {
                downloadTextFile(LOG_EXPORT_FILE, logExportText(useApiLogStore.getState().entries), "application/json");
              }}
            >
              Export
            </Button>
            <Button size="sm" variant="outline" disabled={empty} onClick={clear}>
              Clear
            </Button>
          </>
        }
      />
      <CostMeterStrip />
      <div className="mb-4 flex flex-wrap items-center gap-2">
        <Input
          className="max-w-sm"
          placeholder="Search request / response / model / error…"
          value={search}
          onChange={(e) => {
            setSearch(e.target.value);
          }}
        />
        {LOG_CATEGORY_FILTERS.map(({ filter: f, label }) => (
          <Button
            key={f}
            size="sm"
            variant={filter === f ? "default" : "ghost"}
            aria-pressed={filter === f}
            onClick={() => {
              setFilter(f);
            }}
          >
            {label}
          </Button>
        ))}
      </div>
      {shown.length === 0 ? (
        <div className={cn("rounded-lg border border-dashed p-8 text-center text-sm text-muted-foreground")}>
          {empty
            ? "No API calls logged yet. Use the app (start a Live session, or ask a question) and every call appears here."
            : "No logs match your filter."}
        </div>
      ) : (
        <div className="space-y-2">
          <div className="text-xs text-muted-foreground">
            {shown.length} of {entries.length} entries
          </div>
          {shown.map((entry) => (
            <LogEntryRow key={entry.id} entry={entry} />
          ))}
        </div>
      )}
    </div>
  );
}
