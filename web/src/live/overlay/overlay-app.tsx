// The overlay window "assistant": a mirror of the main window's live session (answer cards,
// caption, push-to-answer) with a clock, a copy button, see-through levels, pin, hide, and a
// screen scan of its own whose solution the main window turns into a card.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Icons } from "@/components/icons";
import { Button } from "@/components/ui/button";
import { useTransientFlag } from "@/hooks/use-transient-flag";
import { api, emitEvent } from "@/lib/api";
import { copyText } from "@/lib/clipboard";
import { isDesktopShell } from "@/lib/desktop";
import { cn, newId } from "@/lib/utils";
import { scanFailureText, scanScreenSolve, type ScanRequest } from "@/live/ai/scan-solve";
import { scanModelOf } from "@/live/components/scan-solve-rules";
import { overlayStatus, overlayWaiting } from "@/live/engine/capture-state";
import type { CopilotScan, OverlayCard } from "@/live/engine/copilot-publisher";
import { useCaptureStore } from "@/stores/capture-store";
import { followSettingsOfOtherWindows, useSettingsStore } from "@/stores/settings-store";
import { nudgeDirection } from "./nudge";
import { OPACITY_LEVELS, nearestOpacityLevel, opacityText, seeThroughTooltip } from "./opacity";
import { Cursor, OverlayCardBlock } from "./overlay-card";
import { currentOverlayWindow, type OverlayWindow } from "./overlay-window";
import { formatClock, useElapsedClock } from "./use-elapsed-clock";
import { useOverlaySync } from "./use-overlay-sync";

interface ScanState {
  running: boolean;
  text: string;
  error: string | null;
}

const FOLLOW_SLACK_PX = 48;
const COPIED_MS = 1400;

/** The newest card (last in the list) that has finished with a non-blank text. */
export function copyableCard(cards: readonly OverlayCard[]): OverlayCard | undefined {
  return cards.findLast((c) => !c.streaming && c.text.trim() !== "");
}

export interface OverlayAppProps {
  solve?: (request: ScanRequest) => Promise<string>;
  win?: OverlayWindow;
}

export function OverlayApp({ solve = scanScreenSolve, win = currentOverlayWindow }: OverlayAppProps) {
  const update = useOverlaySync();
  const captureActive = useCaptureStore((s) => s.active);
  const platform = useSettingsStore((s) => s.platform);
  const [pinned, setPinned] = useState(true);
  const [copied, markCopied] = useTransientFlag(COPIED_MS);
  const [scan, setScan] = useState<ScanState | null>(null);
  const storedOpacity = useSettingsStore((s) => s.overlayOpacity);
  const setSettings = useSettingsStore((s) => s.setSettings);
  // The level chosen here shows at once, before its write has landed.
  const [chosenLevel, setChosenLevel] = useState<number | null>(null);
  const [following, setFollowing] = useState(true);
  const scanning = useRef(false);
  const ownScroll = useRef(false);
  const listRef = useRef<HTMLDivElement>(null);

  const active = update?.active === true || captureActive;
  // "Listening" only while the live session's capture runs; outside one (and before the first
  // snapshot) the capture indicator, shown only while a capture runs, stands for it.
  const capture = update?.active === true ? (update.capture ?? "on") : captureActive ? "on" : undefined;
  const listening = capture === "on";
  const ended = capture === "ended";
  const seconds = useElapsedClock(active);
  const cards = update?.cards ?? [];
  const copyable = copyableCard(cards);
  const level = chosenLevel ?? nearestOpacityLevel(storedOpacity);
  const opacity = OPACITY_LEVELS[level] ?? OPACITY_LEVELS[0];

  useEffect(() => {
    if (!isDesktopShell()) return;
    const stop = followSettingsOfOtherWindows();
    // The stored see-through level, the scan's models and the platform (which decides what the
    // tooltip may promise).
    if (!useSettingsStore.getState().loaded)
      useSettingsStore
        .getState()
        .refresh()
        .catch(() => undefined);
    return stop;
  }, []);

  useEffect(() => {
    if (!isDesktopShell()) return;
    const onKey = (e: KeyboardEvent) => {
      const direction = nudgeDirection(e);
      if (direction === null) return;
      e.preventDefault();
      void win.nudge(direction, e.shiftKey);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
    };
  }, [win]);

  const scrollToBottom = useCallback(() => {
    const list = listRef.current;
    if (list === null) return;
    const bottom = list.scrollHeight - list.clientHeight;
    // Only a real move fires a scroll event; a mark left set would swallow the user's next one.
    if (Math.abs(list.scrollTop - bottom) < 1) return;
    ownScroll.current = true;
    list.scrollTop = bottom;
  }, []);

  useLayoutEffect(() => {
    if (following) scrollToBottom();
  }, [update?.cards, following, scrollToBottom]);

  const onScroll = () => {
    if (ownScroll.current) {
      ownScroll.current = false;
      return;
    }
    const list = listRef.current;
    if (list === null) return;
    setFollowing(list.scrollHeight - list.scrollTop - list.clientHeight < FOLLOW_SLACK_PX);
  };

  const cycleOpacity = () => {
    const next = (level + 1) % OPACITY_LEVELS.length;
    setChosenLevel(next);
    if (isDesktopShell()) setSettings({ overlayOpacity: opacityText(next) }).catch(() => undefined);
  };

  const togglePin = () => {
    const next = !pinned;
    setPinned(next);
    if (isDesktopShell()) void win.setAlwaysOnTop(next);
  };

  const runScan = async () => {
    if (!isDesktopShell() || scanning.current) return;
    scanning.current = true;
    setScan({ running: true, text: "", error: null });
    let id = "";
    let accumulated = "";
    const send = (payload: CopilotScan) => {
      emitEvent("copilot:scan", payload);
    };
    try {
      const pngBase64 = await api.screen.scan();
      const s = useSettingsStore.getState();
      const effort = s.reasoningEffort.trim();
      id = newId();
      const result = await solve({
        pngBase64,
        model: scanModelOf(s),
        reasoningEffort: effort !== "" ? effort : "default",
        onDelta: (delta) => {
          accumulated += delta;
          setScan({ running: true, text: accumulated, error: null });
          send({ id, text: accumulated, streaming: true });
        },
      });
      send({ id, text: result !== "" ? result : accumulated, streaming: false });
      setScan(null);
    } catch (e) {
      // The main window's card of a scan that streamed some text ends with what came.
      if (accumulated !== "") send({ id, text: accumulated, streaming: false });
      setScan({ running: false, text: "", error: scanFailureText(e) });
    } finally {
      scanning.current = false;
    }
  };

  const copyNewest = () => {
    if (copyable === undefined) return;
    void copyText(copyable.text).then((ok) => {
      if (ok) markCopied();
    });
  };

  const pending = update?.pending ?? "";
  const draft = update?.draft;

  return (
    <div
      data-testid="overlay"
      data-opacity={opacity?.label}
      className={cn(
        "flex h-screen flex-col overflow-hidden rounded-xl border border-border/60 text-card-foreground shadow-xl",
        opacity?.blur,
      )}
      style={{
        backgroundColor: `color-mix(in oklab, var(--card) ${String((opacity?.alpha ?? 1) * 100)}%, transparent)`,
      }}
    >
      <header
        className="flex cursor-move select-none items-center gap-2 border-b border-border/60 px-3 py-2"
        onMouseDown={(e) => {
          // The header is the drag region, except for its buttons.
          const onButton = e.target instanceof Element && e.target.closest("button") !== null;
          if (e.button === 0 && !onButton && isDesktopShell()) void win.startDragging();
        }}
      >
        <Icons.sparkles className="size-4 text-primary" />
        <h1 className="text-sm font-semibold">Copilot</h1>
        <span
          data-testid="overlay-status"
          className="flex items-center gap-1 rounded-full bg-muted px-2 py-0.5 text-[11px] text-muted-foreground"
        >
          {listening && <span className="size-1.5 animate-pulse rounded-full bg-destructive" />}
          {overlayStatus(capture)}
        </span>
        <div className="ml-auto flex items-center gap-0.5">
          <Button
            variant="ghost"
            size="icon"
            className="size-7"
            title={seeThroughTooltip(opacity?.label ?? "Solid", platform)}
            aria-label="See-through"
            onClick={cycleOpacity}
          >
            <Icons.seeThrough />
          </Button>
          <Button
            variant="ghost"
            size="icon"
            className="size-7"
            title="Scan screen → solve (captures your own monitor)"
            aria-label="Scan screen"
            disabled={scan?.running === true}
            onClick={() => void runScan()}
          >
            {scan?.running ? <Icons.spinner className="animate-spin" /> : <Icons.scanText />}
          </Button>
          <Button
            variant="ghost"
            size="icon"
            className="size-7"
            title="Pin on top"
            aria-label="Pin on top"
            aria-pressed={pinned}
            onClick={togglePin}
          >
            {pinned ? <Icons.pin /> : <Icons.pinOff />}
          </Button>
          <Button
            variant="ghost"
            size="icon"
            className="size-7"
            title="Hide (the app stays running)"
            aria-label="Hide"
            onClick={() => {
              if (isDesktopShell()) void win.hide();
            }}
          >
            <Icons.hide />
          </Button>
        </div>
      </header>

      {update?.caption !== undefined && (
        <div className="flex items-start gap-2 border-b border-border/60 px-3 py-1.5 text-xs">
          <span className="flex items-center gap-1 font-medium text-muted-foreground">
            <Icons.mic className="size-3" />
            Hearing
          </span>
          <span className="min-w-0 flex-1">
            {update.caption}
            <Cursor />
          </span>
        </div>
      )}

      {update?.pushMode === true && (
        <section className="space-y-1.5 border-b border-border/60 px-3 py-2 text-xs">
          <div className="flex items-center justify-between gap-2">
            <span className="font-medium text-muted-foreground">Push-to-answer</span>
            <Button
              size="sm"
              className="h-7"
              title="The interviewer finished — answer now (or press Ctrl+Shift+A)"
              disabled={pending.trim() === ""}
              onClick={() => {
                emitEvent("answer:now");
              }}
            >
              <Icons.rocket />
              Answer now
            </Button>
          </div>
          {pending.trim() !== "" && <p>Q: {pending}</p>}
          {draft !== undefined && (
            <div className="rounded-md border border-border/60 p-2">
              <p className="text-[11px] uppercase tracking-wide text-muted-foreground">Draft (ready on tap)</p>
              <p>
                {draft.text !== "" ? draft.text : draft.failure === undefined ? "preparing…" : "—"}
                {draft.streaming && <Cursor />}
              </p>
              {draft.failure !== undefined && (
                <p data-testid="overlay-draft-failure" className="text-warning">
                  {draft.failure}
                </p>
              )}
            </div>
          )}
        </section>
      )}

      {/* One line above the list, so a failing provider is seen without covering any card. */}
      {update?.error !== undefined && (
        <p
          role="alert"
          data-testid="overlay-error"
          title={update.error}
          className="flex items-start gap-1.5 border-b border-destructive/40 bg-destructive/10 px-3 py-1.5 text-xs text-destructive"
        >
          <Icons.alert className="mt-0.5 size-3 shrink-0" />
          <span className="line-clamp-3 min-w-0 flex-1">{update.error}</span>
          {ended && (
            <Button
              size="sm"
              variant="outline"
              className="h-6 shrink-0 px-2 text-[11px]"
              title="Start the audio capture again"
              onClick={() => {
                emitEvent("copilot:start-again");
              }}
            >
              Start again
            </Button>
          )}
        </p>
      )}

      <div className="relative min-h-0 flex-1">
        <div
          ref={listRef}
          data-testid="overlay-list"
          className="h-full space-y-3 overflow-y-auto px-3 py-3"
          onWheel={(e) => {
            if (e.deltaY < 0) setFollowing(false);
          }}
          onScroll={onScroll}
        >
          {scan !== null && (
            <div className="space-y-1 rounded-lg border border-primary/40 p-2 text-xs" data-testid="overlay-scan">
              <div className="flex items-center justify-between">
                <span className="font-medium">Screen solution</span>
                <button
                  type="button"
                  className="text-muted-foreground hover:text-foreground"
                  onClick={() => {
                    setScan(null);
                  }}
                >
                  clear
                </button>
              </div>
              {scan.error !== null ? (
                <p className="text-destructive">{scan.error}</p>
              ) : (
                <p className="flex items-center gap-2 text-muted-foreground">
                  <Icons.spinner className="size-3 animate-spin" />
                  reading the screen — the solution appears as a card below
                </p>
              )}
            </div>
          )}
          {cards.length === 0 ? (
            <div className="space-y-1 py-6 text-center text-sm text-muted-foreground">
              <p className="font-medium text-foreground">{overlayWaiting(capture)}</p>
              <p className="text-xs">
                When the interviewer asks, each question and its grounded answer appear here — older answers stay so you
                can finish them.
              </p>
            </div>
          ) : (
            cards.map((card, i) => <OverlayCardBlock key={card.id} card={card} newest={i === cards.length - 1} />)
          )}
        </div>
        {!following && (
          <Button
            size="sm"
            variant="secondary"
            className="absolute bottom-2 left-1/2 h-7 -translate-x-1/2 shadow"
            onClick={() => {
              setFollowing(true);
              scrollToBottom();
            }}
          >
            <Icons.arrowDown />
            Latest
          </Button>
        )}
      </div>

      <footer className="flex items-center justify-between border-t border-border/60 px-3 py-1.5 text-xs">
        <span data-testid="overlay-clock" className="font-mono tabular-nums text-muted-foreground">
          {formatClock(seconds)}
        </span>
        <Button variant="ghost" size="sm" className="h-7" disabled={copyable === undefined} onClick={copyNewest}>
          {copied ? <Icons.check /> : <Icons.copy />}
          {copied ? "Copied" : "Copy"}
        </Button>
      </footer>
    </div>
  );
}
