// Real-Time Practice Lab: the practice modes and the visible capture indicator. Start and
// Stop change only the capture store, which tells every window; nothing is recorded here. A
// live session's capture is never this page's to replace or end: the candidate relies on its
// indicator, so practice waits until the session is over.

import { useState } from "react";
import { CaptureIndicator } from "@/components/layout/capture-indicator";
import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { PageHeader } from "@/components/ui/page-header";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { cn } from "@/lib/utils";
import { useCaptureHeldByLive, useCaptureStore } from "@/stores/capture-store";

export const PRACTICE_WHILE_LIVE =
  "A live interview session is listening — stop it on the Live Interview page before you practise here.";

const PRACTICE_MODES = [
  {
    value: "microphone",
    tab: "Microphone",
    title: "Microphone practice",
    source: "Default microphone",
    description:
      "Speak or play test questions into your own mic. We transcribe in real time, classify each question, and suggest fast, grounded answers.",
  },
  {
    value: "uploaded_audio",
    tab: "Uploaded audio",
    title: "Uploaded audio test",
    source: "Uploaded file",
    description:
      "Upload an audio file of interview-style questions. We transcribe it, detect each question, and generate answer suggestions.",
  },
  {
    value: "mock_voice",
    tab: "Voice mock",
    title: "Voice mock interview",
    source: "Microphone + TTS",
    description:
      "The AI interviewer asks by voice, you answer by voice. Both sides are transcribed; you get feedback and an improved answer.",
  },
  {
    value: "consent_meeting",
    tab: "Consent meeting",
    title: "Consent-based meeting practice",
    source: "Meeting audio (consented)",
    description: "",
  },
] as const;

const CONSENT_STATEMENTS = [
  "All participants have been informed and consent to live transcription.",
  "All participants consent to AI-generated answer assistance during this session.",
  'I will keep the visible "AI assistance active" indicator on at all times.',
];

function PracticeConsentForm({ onConfirm }: { onConfirm: () => void }) {
  const [ticked, setTicked] = useState([false, false, false]);
  return (
    <div className="space-y-4">
      <div className="flex gap-2 rounded-lg border border-warning/40 bg-warning/10 p-3 text-sm text-warning [&_svg]:size-4 [&_svg]:shrink-0">
        <Icons.alert />
        Consent-based mode is for meetings where everyone has agreed. No hidden recording, no stealth overlay — the
        assistance indicator stays visible the entire time.
      </div>
      <div className="space-y-2">
        {CONSENT_STATEMENTS.map((statement, i) => (
          <label key={statement} className="flex items-start gap-2 text-sm">
            <input
              type="checkbox"
              className="mt-0.5"
              checked={ticked[i]}
              onChange={(e) => {
                const checked = e.target.checked;
                setTicked((t) => t.map((v, j) => (j === i ? checked : v)));
              }}
            />
            {statement}
          </label>
        ))}
      </div>
      <Button disabled={!ticked.every(Boolean)} onClick={onConfirm}>
        <Icons.shieldCheck />
        Confirm consent &amp; enable
      </Button>
    </div>
  );
}

function PracticeCaptureControl({ mode, source }: { mode: string; source: string }) {
  const running = useCaptureStore((s) => s.active && s.owner === "practice" && s.mode === mode);
  // Starting, too: the session's capture is about to show.
  const live = useCaptureHeldByLive();
  const start = useCaptureStore((s) => s.start);
  const stop = useCaptureStore((s) => s.stop);
  return (
    <div className="flex flex-wrap items-center gap-3">
      {running ? (
        <Button
          variant="destructive"
          onClick={() => {
            stop("practice");
          }}
        >
          Stop
        </Button>
      ) : (
        <>
          <Button
            disabled={live}
            onClick={() => {
              start(mode, source, mode === "consent_meeting", "practice");
            }}
          >
            <Icons.mic />
            Start
          </Button>
          <span className={cn("text-xs", live ? "text-warning" : "text-muted-foreground")}>
            {live
              ? PRACTICE_WHILE_LIVE
              : "Starting will show the visible capture indicator. Real-time STT lands in M10–M12."}
          </span>
        </>
      )}
      <CaptureIndicator />
    </div>
  );
}

export function PracticeLabPage() {
  const stop = useCaptureStore((s) => s.stop);
  const [consented, setConsented] = useState(false);
  // A tab change ends this page's practice, never a live session's capture.
  const stopPractice = () => {
    stop("practice");
  };
  return (
    <div>
      <PageHeader
        title="Real-Time Practice Lab"
        description="Practice with live transcription and instant, evidence-grounded answer suggestions. Choose a mode below."
        actions={<Badge variant="outline">MVP · M10–M14</Badge>}
      />
      <Tabs defaultValue="microphone" onValueChange={stopPractice}>
        <TabsList>
          {PRACTICE_MODES.map((m) => (
            <TabsTrigger key={m.value} value={m.value}>
              {m.tab}
            </TabsTrigger>
          ))}
        </TabsList>
        {PRACTICE_MODES.map((m) => {
          const consent = m.value === "consent_meeting";
          return (
            <TabsContent key={m.value} value={m.value}>
              <Card className={cn(consent && consented && "border-success")}>
                <CardHeader>
                  <CardTitle>{m.title}</CardTitle>
                  {m.description !== "" && <CardDescription>{m.description}</CardDescription>}
                </CardHeader>
                <CardContent>
                  {consent && !consented ? (
                    <PracticeConsentForm
                      onConfirm={() => {
                        setConsented(true);
                      }}
                    />
                  ) : (
                    <PracticeCaptureControl mode={m.value} source={m.source} />
                  )}
                </CardContent>
              </Card>
            </TabsContent>
          );
        })}
      </Tabs>
    </div>
  );
}
