// The live page's setup card before a session: consent, what to listen to and on which
// device, the copilot's modes, the interview language, and Start with what holds it back.

import type { ReactNode } from "react";
import { Icons } from "@/components/icons";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { Field } from "@/components/ui/field";
import { Label } from "@/components/ui/label";
import { NativeSelect, type NativeSelectOption } from "@/components/ui/native-select";
import { Switch } from "@/components/ui/switch";
import { SPEECH_LANGUAGES } from "@/config/languages";
import type { AudioSource } from "@/live/engine/types";
import { api } from "@/lib/api";
import { cn } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settings-store";
import {
  CONSENT_STATEMENTS,
  LOOPBACK_DRIVER_URL,
  RESPONSE_SPEEDS,
  defaultDeviceLabel,
  instantAvailable,
  startLabel,
} from "./live-rules";

/** The interview languages after a disabled prompt; a stored locale outside the list (set by the settings panel) counts as chosen. */
function languageOptions(language: string): NativeSelectOption[] {
  const outside = language !== "" && !SPEECH_LANGUAGES.some((l) => l.code === language);
  return [
    { value: "", label: "Choose the language you'll be interviewed in…", disabled: true },
    ...(outside ? [{ value: language, label: language, disabled: true, hidden: true }] : []),
    ...SPEECH_LANGUAGES.map((l) => ({ value: l.code, label: l.label })),
  ];
}

export interface LiveSetupCardProps {
  consents: readonly boolean[];
  setConsents: (change: (list: boolean[]) => boolean[]) => void;
  source: AudioSource;
  chooseSource: (source: AudioSource) => void;
  deviceName: string;
  setDeviceName: (name: string) => void;
  /** The devices of the chosen source. */
  devices: readonly string[];
  language: string;
  chooseLanguage: (code: string) => void;
  canStart: boolean;
  verifying: boolean;
  preparing: boolean;
  /** A CV import, here or on the CV page, is on its way. */
  importing: boolean;
  onStart: () => void;
  pageError: string | null;
  liveError: string | null;
}

export function LiveSetupCard(props: LiveSetupCardProps) {
  const { consents, setConsents, source, chooseSource, deviceName, setDeviceName, devices, language } = props;
  const { chooseLanguage, canStart, verifying, preparing, importing, onStart, pageError, liveError } = props;
  const settings = useSettingsStore();
  const mac = settings.platform === "macos";
  const instant = instantAvailable(settings);
  const consent = consents.every(Boolean);
  return (
    <Card data-testid="consent-card" className={cn(consent && "border-success")}>
      <CardHeader>
        <CardTitle>Consent &amp; setup</CardTitle>
      </CardHeader>
      <CardContent className="space-y-4">
        {CONSENT_STATEMENTS.map((statement, i) => (
          <label key={statement} className="flex items-start gap-2 text-sm">
            <input
              type="checkbox"
              className="mt-1"
              checked={consents[i] ?? false}
              onChange={(e) => {
                const checked = e.target.checked;
                setConsents((list) => list.map((v, j) => (j === i ? checked : v)));
              }}
            />
            <span>{statement}</span>
          </label>
        ))}

        <div className="space-y-2">
          <Label>Listen to</Label>
          <div className="flex gap-2">
            <Button
              type="button"
              variant={source === "system" ? "default" : "outline"}
              aria-pressed={source === "system"}
              onClick={() => {
                chooseSource("system");
              }}
            >
              <Icons.headphones /> Interviewer
            </Button>
            <Button
              type="button"
              variant={source === "microphone" ? "default" : "outline"}
              aria-pressed={source === "microphone"}
              onClick={() => {
                chooseSource("microphone");
              }}
            >
              <Icons.mic /> Me (practice)
            </Button>
          </div>
          <NativeSelect
            aria-label="Audio device"
            value={deviceName}
            onValueChange={setDeviceName}
            options={[
              { value: "", label: defaultDeviceLabel(source, mac) },
              ...devices.map((name) => ({ value: name, label: name })),
            ]}
          />
          <p className="text-xs text-muted-foreground">
            {source === "microphone"
              ? "Captures your microphone — for self-practice."
              : "Captures the interviewer's voice from your computer's audio output — your own mic is NOT captured. Use headphones (with speakers your voice can echo back in)."}
          </p>
          {source === "system" && mac && (
            <p className="text-xs text-warning">
              macOS needs a virtual audio driver to capture the interviewer. Install{" "}
              <button
                type="button"
                className="underline"
                onClick={() => void api.launcher.launch("url", LOOPBACK_DRIVER_URL).catch(() => undefined)}
              >
                BlackHole (free)
              </button>
              , then in Audio MIDI Setup make a Multi-Output Device of your headphones + BlackHole and select it as your
              Mac's output — you still hear the interviewer, and the app captures them.
            </p>
          )}
        </div>

        <SwitchRow
          title=" Push-to-answer"
          icon={<Icons.messageCircle />}
          on={settings.pushToAnswer}
          checked={settings.pushToAnswer}
          onChange={(v) => void settings.setPushToAnswer(v).catch(() => undefined)}
        >
          The copilot NEVER answers on its own — it drafts as the interviewer talks and only answers when you tap: the{" "}
          <b>Answer now</b> button, the overlay button, or <b>Ctrl+Shift+A</b>. Best for long, situational questions so
          it hears the whole thing first.
        </SwitchRow>
        <SwitchRow
          title=" Coding round — watch my screen"
          icon={<Icons.monitor />}
          on={settings.watchScreen}
          checked={settings.watchScreen}
          onChange={(v) => void settings.setWatchScreen(v).catch(() => undefined)}
        >
          Keeps an eye on your screen for the whole session, so a question like{" "}
          <b>“what happens if we change this line?”</b> is answered against the code really there. It waits for you to
          stop typing before answering, so a half-written edit is never what it reads. Capture stays on your machine — a
          frame is only sent when an answer needs one. Uses the display picked in <b>Scan screen</b>.
        </SwitchRow>
        <SwitchRow
          title="Instant mode"
          icon={<Icons.zap />}
          on={settings.sttRealtime && instant}
          checked={settings.sttRealtime && instant}
          disabled={!instant}
          onChange={(v) => void settings.setSttRealtime(v).catch(() => undefined)}
        >
          {instant
            ? "OpenAI Realtime streaming — detects the end of each question instantly (no chunk delay)."
            : "Add an OpenAI key under Settings to enable. Falls back to chunked transcription."}
        </SwitchRow>
        {settings.sttRealtime && instant && (
          <Field
            htmlFor="live-vad"
            label="Response speed"
            data-testid="response-speed"
            className="space-y-1"
            hint={
              <>
                How patiently it waits for you to finish. <b>Patient</b> never cuts you off mid-question;
                <b> Snappy</b> answers fastest. Applies on the next Start.
              </>
            }
          >
            <NativeSelect
              id="live-vad"
              value={settings.vadEagerness}
              onValueChange={(v) => void settings.setVadEagerness(v).catch(() => undefined)}
              options={RESPONSE_SPEEDS}
            />
          </Field>
        )}

        <Field
          htmlFor="live-language"
          className="space-y-1"
          label={
            <>
              Interview language <span className="text-destructive">*</span>
            </>
          }
        >
          <NativeSelect
            id="live-language"
            value={language}
            onValueChange={chooseLanguage}
            options={languageOptions(language)}
          />
          {language === "" && <p className="text-xs text-warning">Pick a language to start listening.</p>}
        </Field>

        <Button type="button" data-testid="live-start" className="w-full" disabled={!canStart} onClick={onStart}>
          {(verifying || preparing || importing) && <Icons.spinner className="animate-spin" />}
          {startLabel({ verifying, preparing, importing, consent, language })}
        </Button>
        {pageError !== null && (
          <p role="alert" className="text-sm text-destructive">
            {pageError}
          </p>
        )}
        {liveError !== null && (
          <p role="alert" className="text-sm text-destructive">
            {liveError}
          </p>
        )}
      </CardContent>
    </Card>
  );
}

function SwitchRow(props: {
  title: string;
  icon: ReactNode;
  on: boolean;
  checked: boolean;
  disabled?: boolean;
  onChange: (value: boolean) => void;
  children: ReactNode;
}) {
  const label = props.title.trim();
  return (
    <div
      className={cn(
        "flex items-start justify-between gap-3 rounded-md border p-3",
        props.on && "border-primary bg-primary/5",
      )}
    >
      <div className="space-y-1">
        <p className="flex items-center gap-1 text-sm font-medium [&_svg]:size-4">
          {props.icon}
          {props.title}
        </p>
        <p className="text-xs text-muted-foreground">{props.children}</p>
      </div>
      <Switch aria-label={label} checked={props.checked} disabled={props.disabled} onCheckedChange={props.onChange} />
    </div>
  );
}
