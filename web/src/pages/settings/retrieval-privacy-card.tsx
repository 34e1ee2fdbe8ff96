// Retrieval threshold, telemetry, screen-capture visibility and the data location.

import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { Field } from "@/components/ui/field";
import { Input } from "@/components/ui/input";
import { Switch } from "@/components/ui/switch";
import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { useSettingsStore } from "@/stores/settings-store";
import { captureHint, parseThreshold } from "./settings-rules";
import { useAppInfo } from "./use-app-info";
import { useFollowedText } from "./use-followed-text";

export function RetrievalPrivacyCard() {
  const threshold = useSettingsStore((s) => s.retrievalThreshold);
  const telemetry = useSettingsStore((s) => s.telemetry);
  const setSettings = useSettingsStore((s) => s.setSettings);
  // On when the window is shown in captures; the choice made here shows before it lands.
  const storedShown = useSettingsStore((s) => isDesktopShell() && !s.screenCaptureHidden);
  const [chosenShown, setCaptureShown] = useState<boolean | null>(null);
  const captureShown = chosenShown ?? storedShown;
  const info = useAppInfo();
  const [thresholdText, setThresholdText] = useFollowedText(String(threshold));
  const desktop = isDesktopShell();

  const saveThreshold = () => {
    const value = parseThreshold(thresholdText);
    if (value !== null) void setSettings({ retrievalThreshold: value }).catch(() => undefined);
  };
  const changeCapture = (shown: boolean) => {
    const previous = captureShown;
    setCaptureShown(shown);
    // The native command stores the setting itself; the store learns it once that is done.
    api.screen.setCaptureHidden(!shown).then(
      () => {
        useSettingsStore.getState().applyWritten({ screenCaptureHidden: !shown });
      },
      () => {
        setCaptureShown(previous);
      },
    );
  };

  return (
    <Card data-slot="retrieval-privacy-card">
      <CardHeader>
        <CardTitle>Retrieval &amp; Privacy</CardTitle>
      </CardHeader>
      <CardContent className="space-y-5">
        <Field htmlFor="retrieval-threshold" label={<>Unsupported-claim threshold ({threshold})</>}>
          <div className="flex gap-2">
            <Input
              id="retrieval-threshold"
              type="number"
              min={0}
              max={1}
              step={0.01}
              value={thresholdText}
              onChange={(e) => {
                setThresholdText(e.target.value);
              }}
            />
            <Button type="button" onClick={saveThreshold}>
              Save
            </Button>
          </div>
          <p className="text-xs text-muted-foreground">
            Below this similarity, answers fall back to honest &quot;gap&quot; mode (no fabrication).
          </p>
        </Field>

        <div className="flex items-start justify-between gap-3">
          <div>
            <p className="text-sm font-medium">Anonymous telemetry</p>
            <p className="text-xs text-muted-foreground">Off by default. No data leaves your device.</p>
          </div>
          <Switch
            aria-label="Anonymous telemetry"
            checked={telemetry}
            onCheckedChange={(on) => void setSettings({ telemetry: on }).catch(() => undefined)}
          />
        </div>

        <div className="flex items-start justify-between gap-3">
          <div>
            <p className="text-sm font-medium">Show app while screen sharing</p>
            <p data-slot="capture-hint" className="text-xs text-muted-foreground">
              {captureHint(captureShown, info.data?.captureProtectionAvailable !== false)}
            </p>
          </div>
          <Switch
            aria-label="Show app while screen sharing"
            checked={captureShown}
            disabled={!desktop}
            onCheckedChange={changeCapture}
          />
        </div>

        {info.data !== undefined && (
          <div className="rounded-md border p-3 text-sm">
            <p className="font-medium">Local data location</p>
            <code data-slot="data-dir" className="text-xs break-all">
              {info.data.dataDir}
            </code>
          </div>
        )}
      </CardContent>
    </Card>
  );
}
