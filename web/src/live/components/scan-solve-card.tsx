// "Scan screen → solve": captures the chosen display, streams a vision model's solution into
// the card (and into the engine's answer cards through `onStream`), and runs the solution's
// first code block in the Python runner on the user's click only.

import { memo, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Icons } from "@/components/icons";
import { MarkdownText } from "@/components/markdown-text";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { NativeSelect } from "@/components/ui/native-select";
import { useTransientFlag } from "@/hooks/use-transient-flag";
import { api, listenEvent, type MonitorInfo, type PythonRun } from "@/lib/api";
import { copyText } from "@/lib/clipboard";
import { isDesktopShell } from "@/lib/desktop";
import { createSubscriptions } from "@/lib/subscriptions";
import { cn, newId } from "@/lib/utils";
import { scanFailureText, scanScreenSolve } from "@/live/ai/scan-solve";
import { useSettingsStore } from "@/stores/settings-store";
import {
  captureNote,
  failedRun,
  firstFencedBlock,
  monitorLabel,
  runHeading,
  runLooksFailed,
  scanModelOf,
} from "./scan-solve-rules";

export type ScanPhase = "idle" | "capturing" | "solving" | "done" | "error";

export interface ScanSolveCardProps {
  onSolved?: (text: string) => void;
  onStream?: (id: string, text: string, streaming: boolean) => void;
}

const COPIED_MS = 1500;
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The live page renders at every change of the session; the card's own state and the
// settings it reads are all that change what it shows.
export const ScanSolveCard = memo(function ScanSolveCard({ onSolved, onStream }: ScanSolveCardProps) {
  const model = useSettingsStore(scanModelOf);
  const effort = useSettingsStore((s) => s.reasoningEffort);
  const providerReady = useSettingsStore((s) => s.providerReady);
  const platform = useSettingsStore((s) => s.platform);

  const [phase, setPhase] = useState<ScanPhase>("idle");
  const [monitors, setMonitors] = useState<MonitorInfo[]>([]);
  const storedMonitor = useSettingsStore((st) => st.scanMonitor);
  // The monitor chosen here shows at once, before its write has landed.
  const [chosenMonitor, setMonitor] = useState<{ index: number | undefined } | null>(null);
  const monitor = chosenMonitor !== null ? chosenMonitor.index : storedMonitor;
  const [solution, setSolution] = useState("");
  const [preview, setPreview] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [run, setRun] = useState<PythonRun | null>(null);
  const [copied, markCopied] = useTransientFlag(COPIED_MS);
  // Kept outside React state so that a second trigger in the same tick sees the first.
  const busy = useRef(false);
  const controller = useRef<AbortController | null>(null);
  // Counts the scans: a code run's result belongs to the solution it ran, not to a later one.
  const solutionGeneration = useRef(0);

  const scan = async () => {
    if (busy.current) return;
    if (!isDesktopShell()) {
      setError("Screen capture is only available in the desktop app.");
      setPhase("error");
      return;
    }
    busy.current = true;
    solutionGeneration.current++;
    setError(null);
    setSolution("");
    setPreview(null);
    setRun(null);
    setRunning(false);
    setPhase("capturing");
    const abort = new AbortController();
    controller.current = abort;
    let streamed = "";
    let id = "";
    try {
      const png = await api.screen.scan(monitor ?? null);
      setPreview(`data:image/png;base64,${png}`);
      setPhase("solving");
      id = newId();
      const result = await scanScreenSolve({
        pngBase64: png,
        model,
        reasoningEffort: effort,
        signal: abort.signal,
        onDelta: (d) => {
          streamed += d;
          setSolution(streamed);
          onStream?.(id, streamed, true);
        },
      });
      const text = result === "" ? streamed : result;
      setSolution(text);
      onStream?.(id, text, false);
      setPhase("done");
      if (text.trim() !== "") onSolved?.(text);
    } catch (e) {
      // The engine's card of a scan that streamed some text is ended with what came, so it
      // does not stay marked as streaming; it is not recorded as a solution.
      if (streamed !== "") onStream?.(id, streamed, false);
      if (abort.signal.aborted) {
        setPhase(streamed !== "" ? "done" : "idle");
      } else {
        setError(scanFailureText(e));
        setPhase("error");
      }
    } finally {
      controller.current = null;
      busy.current = false;
    }
  };

  // The hotkey always runs the routine of the latest render: its monitor and model.
  const latestScan = useRef(scan);
  useLayoutEffect(() => {
    latestScan.current = scan;
  });

  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    const subscriptions = createSubscriptions();
    void subscriptions.add(
      listenEvent("scan:trigger", () => {
        void latestScan.current();
      }),
    );
    void api.screen
      .monitors()
      .catch(() => [] as MonitorInfo[])
      .then((list) => {
        if (live) setMonitors(list);
      });
    return () => {
      live = false;
      subscriptions.close();
    };
  }, []);

  const choose = (value: string) => {
    const index = value === "" ? undefined : Number(value);
    setMonitor({ index });
    useSettingsStore
      .getState()
      .setSettings({ scanMonitor: index })
      .catch(() => undefined);
  };

  const copy = async () => {
    if (await copyText(solution)) markCopied();
  };

  const runCode = async () => {
    const code = firstFencedBlock(solution);
    if (code === null || !isDesktopShell()) return;
    const generation = solutionGeneration.current;
    setRunning(true);
    setRun(null);
    let result: PythonRun;
    try {
      result = await api.runner.python(code);
    } catch (e) {
      result = failedRun(message(e));
    }
    if (generation !== solutionGeneration.current) return;
    setRun(result);
    setRunning(false);
  };

  const isBusy = phase === "capturing" || phase === "solving";
  const streaming = isBusy && solution !== "";

  return (
    <Card data-testid="scan-solve-card" data-phase={phase}>
      <CardHeader className="flex flex-row items-center gap-2">
        <CardTitle className="text-base">Scan screen → solve</CardTitle>
        <Badge variant="outline">
          <Icons.shieldCheck className="size-3" /> visible capture
        </Badge>
      </CardHeader>
      <CardContent className="space-y-3">
        <p className="text-xs text-muted-foreground" data-slot="scan-explanation">
          Captures the display you choose below and asks a vision model to read and solve the coding or system-design
          problem on screen. Press <strong>Ctrl+Shift+S</strong> anytime — even with this window hidden behind the
          meeting — and the solution streams in here. {captureNote(platform)}
        </p>

        {monitors.length > 1 && (
          <label className="block space-y-1 text-xs">
            <span>Which display to capture — pick the one your editor is on</span>
            <NativeSelect
              aria-label="Which display to capture — pick the one your editor is on"
              value={monitor === undefined ? "" : String(monitor)}
              onValueChange={choose}
              options={[
                { value: "", label: "Primary display (default)" },
                ...monitors.map((m) => ({ value: String(m.index), label: monitorLabel(m) })),
              ]}
            />
          </label>
        )}

        {isBusy ? (
          <Button className="w-full" variant="destructive" onClick={() => controller.current?.abort()}>
            {phase === "capturing" ? "Capturing…" : "Stop solving"}
          </Button>
        ) : (
          <div className="space-y-1">
            <Button className="w-full" disabled={!providerReady} onClick={() => void scan()}>
              Scan screen (Ctrl+Shift+S)
            </Button>
            {!providerReady && <p className="text-xs text-muted-foreground">Add an API key in Settings to enable.</p>}
          </div>
        )}

        {error !== null && (
          <p role="alert" className="flex items-start gap-2 text-sm text-destructive">
            <Icons.alert className="mt-0.5 size-4 shrink-0" />
            {error}
          </p>
        )}

        {preview !== null && (
          <img src={preview} alt="Captured screen" className="max-h-48 w-full rounded border object-contain" />
        )}

        {(isBusy || solution !== "") && (
          <div className="rounded-md border p-3" data-testid="scan-solution">
            {solution === "" ? (
              <p className="flex items-center gap-2 text-sm text-muted-foreground">
                <Icons.spinner className="size-4 animate-spin" />
                {phase === "capturing" ? "Capturing screen…" : "Reading the problem…"}
              </p>
            ) : (
              <MarkdownText text={solution} />
            )}
            {streaming && (
              <span
                data-testid="scan-streaming"
                className="mt-2 inline-block size-2 animate-pulse rounded-full bg-primary"
              />
            )}
          </div>
        )}

        {phase === "done" && solution !== "" && (
          <div className="flex gap-2">
            <Button variant="outline" size="sm" onClick={() => void copy()}>
              {copied ? "Copied" : "Copy solution"}
            </Button>
            <Button variant="outline" size="sm" disabled={running} onClick={() => void runCode()}>
              {running ? "Running…" : "Run the code"}
            </Button>
          </div>
        )}

        {run !== null && (
          <div
            data-testid="scan-run-result"
            data-failed={runLooksFailed(run) ? "true" : "false"}
            className={cn(
              "space-y-2 rounded-md border p-3 text-sm",
              runLooksFailed(run) ? "border-destructive/50 bg-destructive/5" : "border-success/50 bg-success/5",
            )}
          >
            <p className={cn("font-medium", runLooksFailed(run) ? "text-destructive" : "text-success")}>
              {runHeading(run)}
            </p>
            {run.stdout !== "" && <pre className="max-h-48 overflow-auto font-mono text-xs">{run.stdout}</pre>}
            {run.stderr !== "" && (
              <pre className="max-h-48 overflow-auto font-mono text-xs text-destructive">{run.stderr}</pre>
            )}
            {run.stdout === "" && run.stderr === "" && !run.timedOut && (
              <p className="text-xs text-muted-foreground">
                No output — the snippet defines a class/function but never calls it. Add a call with the example input
                to actually prove it.
              </p>
            )}
          </div>
        )}
      </CardContent>
    </Card>
  );
});
