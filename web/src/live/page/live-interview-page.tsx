// The live interview page: consent, audio source and switches before a session; the status bar,
// push-to-answer panel and answer cards while it runs. The session itself belongs to the
// layout's LiveSessionProvider, so leaving the page keeps it running.

import { memo, useEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { Icons } from "@/components/icons";
import { AnswerCards } from "@/live/components/answer-cards";
import { CopilotSettingsPanel } from "@/live/components/copilot-settings-panel";
import { InterviewContextCard } from "@/live/components/interview-context-card";
import { ScanSolveCard } from "@/live/components/scan-solve-card";
import { RequireProvider } from "@/components/require-provider";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { EmptyState } from "@/components/ui/empty-state";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { PageHeader } from "@/components/ui/page-header";
import { refreshActiveProfile } from "@/data/query-keys";
import { desktopContextDeps, useInterviewContext } from "@/live/hooks/use-interview-context";
import { useLiveLevel, useLiveSessionContext, type LiveSessionContext } from "@/live/hooks/use-live-session";
import type { CopilotCard } from "@/live/engine/answers";
import { captionPlaceholder, captureHeading, pushWaiting, troubleLines } from "@/live/engine/capture-state";
import type { AudioSource } from "@/live/engine/types";
import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { cn } from "@/lib/utils";
import { selectCvImporting, useLiveActivityStore } from "@/stores/live-activity-store";
import { useSettingsStore } from "@/stores/settings-store";
import { openAssistantWindow } from "@/windows/assistant-window";
import {
  CONSENT_STATEMENTS,
  LEVEL_READ_MS,
  SILENCE_BOUND,
  SILENT_READINGS,
  instantAvailable,
  meterPercent,
  noAudioText,
  showInstantBadge,
} from "./live-rules";
import { LiveSetupCard } from "./live-setup-card";
import { useLiveStart } from "./use-live-start";

export function LiveInterviewRoute() {
  return (
    <RequireProvider feature="Live Interview">
      <LiveInterviewPage />
    </RequireProvider>
  );
}

/**
 * Five silent level readings in a row, read once a second while `running`. The level is read
 * when the timer fires, so the page need not re-render at every level event.
 */
function useNoAudio(running: boolean, readLevel: () => number): boolean {
  const readRef = useRef(readLevel);
  const [noAudio, setNoAudio] = useState(false);
  useEffect(() => {
    readRef.current = readLevel;
  });
  useEffect(() => {
    if (!running) return;
    let silent = 0;
    const timer = setInterval(() => {
      if (readRef.current() < SILENCE_BOUND) {
        silent += 1;
        if (silent >= SILENT_READINGS) setNoAudio(true);
      } else {
        silent = 0;
        setNoAudio(false);
      }
    }, LEVEL_READ_MS);
    return () => {
      clearInterval(timer);
      setNoAudio(false);
    };
  }, [running]);
  return running && noAudio;
}

/** Both device lists, read once at mount inside the shell. */
function usePageSetup() {
  const [inputs, setInputs] = useState<string[]>([]);
  const [outputs, setOutputs] = useState<string[]>([]);
  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    api.audio.inputDevices().then(
      (list) => {
        if (live) setInputs(list);
      },
      () => undefined,
    );
    api.audio.outputDevices().then(
      (list) => {
        if (live) setOutputs(list);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return { inputs, outputs };
}

export function LiveInterviewPage() {
  const live = useLiveSessionContext();
  const queryClient = useQueryClient();
  const ctx = useInterviewContext(desktopContextDeps, () => void refreshActiveProfile(queryClient));
  const settings = useSettingsStore();
  const [consents, setConsents] = useState<boolean[]>(() => CONSENT_STATEMENTS.map(() => false));
  const [source, setSource] = useState<AudioSource>("system");
  const [deviceName, setDeviceName] = useState("");
  // The one chosen here shows at once, before (and whether or not) its write lands.
  const [chosenLanguage, setChosenLanguage] = useState<string | null>(null);
  // As stored: a locale, a two-letter code, "auto" or an empty text (none chosen yet).
  const language = chosenLanguage ?? settings.storedText("language") ?? "";
  const { start, pageError, verifying } = useLiveStart(live, ctx.resolve);
  const { inputs, outputs } = usePageSetup();

  const running = live.status === "active" || live.status === "starting";
  const noAudio = useNoAudio(running && live.capture === "on", () => live.level);
  const mac = settings.platform === "macos";
  const consent = consents.every(Boolean);
  const instant = instantAvailable(settings);
  const devices = source === "system" ? outputs : inputs;
  const answers = live.suggestions.filter((c) => c.confirmed);
  // A CV import replaces the other profiles' evidence: a session must not start on them, nor
  // an import begin here while a start is under way.
  const preparing = ctx.preparing || ctx.uploadBusy;
  const importing = useLiveActivityStore(selectCvImporting);
  const startPending = useLiveActivityStore((s) => s.starting);
  const canStart = consent && !preparing && !verifying && !importing && !startPending && language !== "";

  const chooseLanguage = (code: string) => {
    setChosenLanguage(code);
    if (isDesktopShell()) settings.setSettings({ language: code }).catch(() => undefined);
  };

  const chooseSource = (next: AudioSource) => {
    setSource(next);
    setDeviceName("");
  };

  return (
    <div data-page="live" className="space-y-4">
      <LivePageHeader />

      <StatusBar
        live={live}
        running={running}
        noAudio={noAudio}
        source={source}
        mac={mac}
        instantBadge={showInstantBadge(settings.sttRealtime, instant, live.sttEngine)}
      />

      {running && live.pushToAnswer && <PushPanel live={live} />}

      <div className="grid gap-4 lg:grid-cols-2">
        <div className="space-y-4">
          {!running && (
            <LiveSetupCard
              consents={consents}
              setConsents={setConsents}
              source={source}
              chooseSource={chooseSource}
              deviceName={deviceName}
              setDeviceName={setDeviceName}
              devices={devices}
              language={language}
              chooseLanguage={chooseLanguage}
              canStart={canStart}
              verifying={verifying}
              preparing={preparing}
              importing={importing}
              onStart={() => void start({ source, deviceName, consent })}
              pageError={pageError}
              liveError={live.error}
            />
          )}
          {!running && <InterviewContextCard ctx={ctx} starting={startPending} />}

          <AskCard ask={live.ask} error={running ? troubleLines(live).failure : null} />

          <ScanSolveCard onSolved={live.recordScanTurn} onStream={live.upsertScanCard} />
        </div>

        <AnswerColumn cards={answers} running={running} />
      </div>
    </div>
  );
}

// The parts below render again only when what they show changes, not at every change of the
// session (a hidden tentative card, a caption piece, a transcript line).

const LivePageHeader = memo(function LivePageHeader() {
  const [dialogOpen, setDialogOpen] = useState(false);
  return (
    <>
      <PageHeader
        title="Live Interview Assistant"
        description="Real-time, consent-based help: it listens to the interviewer, detects each question, and instantly drafts an evidence-grounded answer you can say. Never fabricated."
        actions={
          <>
            <Badge variant="outline">OpenAI API</Badge>
            <Button
              type="button"
              variant="outline"
              onClick={() => {
                setDialogOpen(true);
              }}
            >
              <Icons.settings /> This interview
            </Button>
            <Button
              type="button"
              variant="outline"
              title="Open the floating Copilot overlay — drag it over your meeting (Ctrl+Shift+Space)"
              onClick={() => void openAssistantWindow()}
            >
              <Icons.appWindow /> Overlay
            </Button>
          </>
        }
      />
      <Dialog open={dialogOpen} onOpenChange={setDialogOpen}>
        <DialogContent className="max-h-[90vh] overflow-y-auto sm:max-w-2xl">
          <DialogHeader>
            <DialogTitle>This interview</DialogTitle>
            <DialogDescription>
              Tune how the copilot drafts answers — model, language, length, tone, and coding language. Changes apply
              instantly to new answers.
            </DialogDescription>
          </DialogHeader>
          <CopilotSettingsPanel />
        </DialogContent>
      </Dialog>
    </>
  );
});

const AskCard = memo(function AskCard({ ask, error }: { ask: (text: string) => void; error: string | null }) {
  const [question, setQuestion] = useState("");
  const send = () => {
    const text = question.trim();
    if (text === "") return;
    ask(text);
    setQuestion("");
  };
  return (
    <Card>
      <CardHeader>
        <CardTitle>Ask manually</CardTitle>
      </CardHeader>
      <CardContent className="space-y-2">
        <div className="flex gap-2">
          <Input
            value={question}
            placeholder="Type a question to answer now…"
            onChange={(e) => {
              setQuestion(e.target.value);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") send();
            }}
          />
          <Button type="button" size="icon" aria-label="Send question" disabled={question.trim() === ""} onClick={send}>
            <Icons.send />
          </Button>
        </div>
        <p className="text-xs text-muted-foreground">
          Use this if the mic misses a question, or to prep — it answers instantly from your profile.
        </p>
        {error !== null && <p className="text-sm text-destructive">{error}</p>}
      </CardContent>
    </Card>
  );
});

interface AnswerColumnProps {
  cards: readonly CopilotCard[];
  running: boolean;
}

const sameCards = (a: readonly CopilotCard[], b: readonly CopilotCard[]) =>
  a.length === b.length && a.every((card, i) => card === b[i]);

const AnswerColumn = memo(
  function AnswerColumn({ cards: answers, running }: AnswerColumnProps) {
    return (
      <div className="space-y-3">
        <div className="flex items-center gap-2">
          <h2 className="text-lg font-semibold">Answers</h2>
          {answers.length > 0 && <Badge variant="secondary">{answers.length}</Badge>}
        </div>
        {answers.length === 0 ? (
          <EmptyState
            title="No questions yet"
            description={
              running
                ? "When the interviewer asks a question, a grounded answer streams in here instantly."
                : "Start listening (or type a question on the left) to get instant, grounded answers."
            }
          />
        ) : (
          <AnswerCards cards={answers} />
        )}
      </div>
    );
  },
  (a, b) => a.running === b.running && sameCards(a.cards, b.cards),
);

function StatusBar(props: {
  live: LiveSessionContext;
  running: boolean;
  noAudio: boolean;
  source: AudioSource;
  mac: boolean;
  instantBadge: boolean;
}) {
  const { live } = props;
  if (!props.running) {
    return (
      <div className="sticky top-0 z-10 rounded-md border bg-background/95 p-3 text-sm text-warning">
        Consent-based assistant — use only where everyone agreed. The capture indicator stays visible; this is not a
        stealth tool.
      </div>
    );
  }
  const recent = live.segments.slice(-3);
  // "Listening" only while the capture runs: not while it is being opened, lost or ended.
  const listening = live.capture === "on";
  const ended = live.capture === "ended";
  const down = ended || live.capture === "lost";
  const problem = troubleLines(live).capture;
  return (
    <div
      data-testid="live-status-bar"
      data-capture={live.capture}
      className="sticky top-0 z-10 space-y-2 rounded-md border bg-background/95 p-3"
    >
      <div className="flex flex-wrap items-center gap-2 text-sm">
        {listening ? (
          <span className="size-2.5 animate-pulse rounded-full bg-red-500" />
        ) : down ? (
          <Icons.alert className="size-4 text-destructive" />
        ) : (
          <Icons.spinner className="size-4 animate-spin text-muted-foreground" />
        )}
        <span className={cn("font-medium", down && "text-destructive")}>{captureHeading(live.capture)}</span>
        <Badge variant="secondary">{props.source === "system" ? "interviewer" : "you"}</Badge>
        {props.instantBadge && (
          <Badge variant="success">
            <Icons.zap /> Instant
          </Badge>
        )}
        {live.sttEngine !== null && (
          <Badge
            variant={live.sttEngine.local ? "outline" : "secondary"}
            title="The speech-to-text engine this session is using"
          >
            {live.sttEngine.label}
          </Badge>
        )}
        {live.reconnecting !== null && (
          <Badge variant="warning">
            <Icons.spinner className="animate-spin" /> Reconnecting {live.reconnecting}/5
          </Badge>
        )}
        <LevelMeter />
        {ended && (
          <Button type="button" size="sm" className="ml-auto" onClick={live.restartCapture}>
            <Icons.mic /> Start again
          </Button>
        )}
        <Button
          type="button"
          size="sm"
          variant="destructive"
          className={cn(!ended && "ml-auto")}
          onClick={() => void live.stop()}
        >
          <Icons.stop /> Stop
        </Button>
      </div>
      {problem !== null && (
        <p role="alert" data-testid="live-capture-problem" className="text-sm text-destructive">
          {problem}
        </p>
      )}
      <p data-testid="live-caption" className="text-sm">
        {live.liveCaption !== "" ? (
          <>
            {live.liveCaption}
            <span className="animate-pulse">▋</span>
          </>
        ) : live.segments.length === 0 ? (
          <span className="text-muted-foreground">
            {listening && props.noAudio ? noAudioText(props.source, props.mac) : captionPlaceholder(live.capture)}
          </span>
        ) : (
          recent.map((seg, i) => (
            <span key={seg.id} className={cn(i < recent.length - 1 && "text-muted-foreground")}>
              {seg.speakerTag !== undefined && <Badge variant="outline">{seg.speakerTag}</Badge>}
              {seg.text}{" "}
            </span>
          ))
        )}
      </p>
    </div>
  );
}

/** The only part of the page that follows every level event. */
function LevelMeter() {
  const level = useLiveLevel();
  return (
    <div className="h-2 w-24 overflow-hidden rounded-full bg-muted" aria-label="Audio level">
      <div
        data-testid="level-meter"
        className="h-full bg-success"
        style={{ width: `${String(meterPercent(level))}%` }}
      />
    </div>
  );
}

function PushPanel({ live }: { live: LiveSessionContext }) {
  const pending = live.pendingQuestion;
  return (
    <Card data-testid="push-panel">
      <CardContent className="space-y-2 pt-4">
        <div className="flex flex-wrap items-center gap-2">
          <p className="text-sm font-medium">
            <Icons.messageCircle className="inline size-4" /> Push-to-answer{" "}
            <span className="font-normal text-muted-foreground">— the copilot waits until you tap</span>
          </p>
          <Button type="button" size="sm" className="ml-auto" disabled={pending.trim() === ""} onClick={live.answerNow}>
            <Icons.zap /> Answer now <kbd className="text-xs opacity-70">Ctrl+Shift+A</kbd>
          </Button>
        </div>
        <Label>Question so far</Label>
        <p className="text-sm">{pending !== "" ? pending : pushWaiting(live.capture)}</p>
        {live.draft !== null && (
          <div className="rounded-md border p-2">
            <p className="flex items-center gap-1 text-xs font-medium">
              <Icons.sparkles className="size-3.5" /> Draft (prepared in advance)
              {live.draft.streaming && <Icons.spinner className="size-3.5 animate-spin" />}
            </p>
            <p className="text-sm">
              {live.draft.text !== "" ? live.draft.text : live.draft.failure === undefined ? "preparing…" : "—"}
            </p>
            {live.draft.failure !== undefined && (
              <p data-testid="draft-failure" className="flex items-center gap-1 text-xs text-warning">
                <Icons.alert className="size-3.5" />
                {live.draft.failure}
              </p>
            )}
          </div>
        )}
      </CardContent>
    </Card>
  );
}
