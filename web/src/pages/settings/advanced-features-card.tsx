// The opt-in features, each an independent switch; the budget cap and the local transcription
// panel sit under their rows while those are on.

import { Icons, type IconName } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Field } from "@/components/ui/field";
import { Input } from "@/components/ui/input";
import { Switch } from "@/components/ui/switch";
import { cn } from "@/lib/utils";
import type { FeatureFlag } from "@/settings/settings-keys";
import { useSettingsStore } from "@/stores/settings-store";
import { LocalTranscriptionPanel } from "./local-transcription-panel";
import { budgetCapText, parseBudgetCap } from "./settings-rules";
import { useFollowedText } from "./use-followed-text";

export interface AdvancedFeature {
  flag: FeatureFlag;
  title: string;
  description: string;
  icon: IconName;
}

const ADVANCED_FEATURES: readonly AdvancedFeature[] = [
  {
    flag: "piiRedaction",
    title: "PII redaction in logs",
    description:
      "Mask emails, phone numbers, card numbers and API tokens on the Logs page and in exports, so a CV's contact details or a pasted credential never sits in plain text.",
    icon: "shieldCheck",
  },
  {
    flag: "budgetAlerts",
    title: "Budget alerts",
    description: "Cap and watch session spend — the Logs cost meter turns red once the estimated cost passes your cap.",
    icon: "gauge",
  },
  {
    flag: "dsp",
    title: "Noise suppression (DSP)",
    description:
      "Applies a lightweight noise gate + DC-offset removal to captured audio before transcription, quieting background hiss between words for cleaner transcripts in noisy rooms. Real-time, dependency-free. Takes effect on the next Start.",
    icon: "mic",
  },
  {
    flag: "diarization",
    title: "Speaker separation (beta)",
    description:
      "Heuristic: tags interviewer turns as Speaker 1/2 after long pauses (rough panel-interview hint, shown in the live transcript). Display-only — never changes answers. True acoustic diarization is a future upgrade.",
    icon: "users",
  },
  {
    flag: "localWhisper",
    title: "Local transcription (offline)",
    description:
      "Send audio to your own OpenAI-compatible STT server (whisper.cpp `server`, faster-whisper-server, LocalAI) instead of OpenAI — free, offline, private. Speed + language coverage depend on the model you run (multilingual models cover ~99 languages incl. Azerbaijani). Live uses chunked mode in this mode (realtime is OpenAI-only).",
    icon: "radioTower",
  },
  {
    flag: "recordReplay",
    title: "Record & replay sessions",
    description:
      "Re-run a past live session's interviewer questions through the current answer engine — to reproduce a bug or check changes against a real interview. Adds a “Lab” page (System).",
    icon: "repeat",
  },
  {
    flag: "evalHarness",
    title: "Answer-quality eval",
    description:
      "Run sample questions through the answer engine and auto-score them (relevance, honesty, structure…), so you can tell whether a change made answers better or worse. Adds a “Lab” page (System).",
    icon: "flask",
  },
];

function BudgetCapField() {
  const cap = useSettingsStore((s) => s.budgetCapUsd);
  const setBudgetCap = useSettingsStore((s) => s.setBudgetCap);
  const [text, setText] = useFollowedText(budgetCapText(cap));
  return (
    <Field htmlFor="budget-cap" label="Cap (USD)" hint="0 = warn only, no cap." className="ml-8">
      <div className="flex gap-2">
        <Input
          id="budget-cap"
          type="number"
          min={0}
          step={0.5}
          placeholder="0 = no cap"
          value={text}
          onChange={(e) => {
            setText(e.target.value);
          }}
        />
        <Button
          type="button"
          onClick={() => {
            // The field follows the stored value, also when it is unchanged (0 shows empty).
            setBudgetCap(parseBudgetCap(text))
              .then(() => {
                setText(budgetCapText(useSettingsStore.getState().budgetCapUsd));
              })
              .catch(() => undefined);
          }}
        >
          Save
        </Button>
      </div>
    </Field>
  );
}

export function AdvancedFeaturesCard() {
  const features = useSettingsStore((s) => s.features);
  const setFeature = useSettingsStore((s) => s.setFeature);
  return (
    <Card data-slot="advanced-features-card">
      <CardHeader>
        <CardTitle>Advanced features</CardTitle>
        <CardDescription>
          Opt-in capabilities — all off by default. Each is independent; toggling one never affects the others.
        </CardDescription>
      </CardHeader>
      <CardContent className="space-y-3">
        {ADVANCED_FEATURES.map((f) => {
          const on = features[f.flag];
          const Icon = Icons[f.icon];
          return (
            <div key={f.flag} className="space-y-3">
              <div data-slot="feature-row" className="flex items-start gap-3 rounded-md border p-3">
                <Icon className={cn("mt-0.5 size-5 shrink-0", on ? "text-primary" : "text-muted-foreground")} />
                <div className="flex-1 space-y-1">
                  <p className="flex items-center gap-2 text-sm font-medium">
                    {f.title}
                    {on && <Badge className="bg-emerald-600 text-white">Active</Badge>}
                  </p>
                  <p className="text-xs text-muted-foreground">{f.description}</p>
                </div>
                <Switch
                  aria-label={f.title}
                  checked={on}
                  onCheckedChange={(value) => void setFeature(f.flag, value).catch(() => undefined)}
                />
              </div>
              {f.flag === "budgetAlerts" && on && <BudgetCapField />}
              {f.flag === "localWhisper" && on && <LocalTranscriptionPanel />}
            </div>
          );
        })}
      </CardContent>
    </Card>
  );
}
