// Deep mode: a second, more thorough answer, switched on only after a confirmation. Switched on
// without an account and without a deep model it asks for nothing, and says so.

import { useState } from "react";
import { deepAnswerState } from "@/ai/models";
import { Icons } from "@/components/icons";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { useSettingsStore } from "@/stores/settings-store";
import { SettingRow, Toggle } from "./setting-row";

export const DEEP_NEEDS_MODEL =
  "The deep answer needs a model: no deep answer comes until you choose a “Deep (second) model” under Settings → AI Provider.";

export function DeepModeToggle() {
  const state = useSettingsStore(deepAnswerState);
  const on = state !== "off";
  const [confirming, setConfirming] = useState(false);
  const store = (value: boolean) =>
    void useSettingsStore
      .getState()
      .setDualModel(value)
      .catch(() => undefined);
  return (
    <SettingRow icon={<Icons.layers />} label="Deep mode">
      <Toggle
        text=" Deep second answer"
        on={on}
        warning={state === "needsModel" ? "Needs a model" : undefined}
        onPress={() => {
          if (on) store(false);
          else setConfirming(true);
        }}
      />
      {state === "needsModel" ? (
        <p data-slot="deep-model-note" className="text-xs text-amber-600">
          {DEEP_NEEDS_MODEL}
        </p>
      ) : (
        <p className="text-xs text-muted-foreground">Adds a second, more thorough answer from a stronger model.</p>
      )}
      {/* A dialog of its own: inside the page's dialog it stacks above it, and a click on its
          dimmed layer dismisses only this confirmation. */}
      <Dialog open={confirming} onOpenChange={setConfirming}>
        <DialogContent showCloseButton={false} className="sm:max-w-sm">
          <DialogHeader>
            <DialogTitle className="flex items-center gap-2">
              <Icons.brain className="size-4" /> Enable deep mode?
            </DialogTitle>
            <DialogDescription>
              Deep mode streams a second, more thorough answer from a stronger reasoning model after each question.
            </DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button
              type="button"
              variant="outline"
              onClick={() => {
                setConfirming(false);
              }}
            >
              Cancel
            </Button>
            <Button
              type="button"
              onClick={() => {
                setConfirming(false);
                store(true);
              }}
            >
              Enable deep mode
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </SettingRow>
  );
}
