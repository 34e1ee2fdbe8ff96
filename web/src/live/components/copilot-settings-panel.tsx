// How the copilot writes live answers. Every control reads the settings store and writes
// through it, so a change made on the Settings page or in another window shows here at once and
// the reverse; the four panel values show a short " Saved" cue, and one whose write has not
// landed (or failed) stays shown as chosen until the store holds a newer value.

import { useEffect, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { Icons } from "@/components/icons";
import { RequireProvider } from "@/components/require-provider";
import { NativeSelect, type NativeSelectOption } from "@/components/ui/native-select";
import { Separator } from "@/components/ui/separator";
import { ANSWER_LENGTH_OPTIONS, CODING_LANGUAGE_OPTIONS, TONE_OPTIONS } from "@/config/copilot-options";
import { ANSWER_LANGUAGE_OPTIONS } from "@/config/languages";
import { useTransientFlag } from "@/hooks/use-transient-flag";
import { isDesktopShell } from "@/lib/desktop";
import { cn } from "@/lib/utils";
import type { SettingValue } from "@/settings/settings-keys";
import { useSettingsStore } from "@/stores/settings-store";
import { ChatModelPicker } from "./copilot-settings/chat-model-picker";
import { DeepModeToggle } from "./copilot-settings/deep-mode-toggle";
import { LiveTriageSettings } from "./copilot-settings/live-triage-settings";
import { OptionGrid } from "./copilot-settings/option-grid";
import { SettingField, SettingRow } from "./copilot-settings/setting-row";

/** The four values of the panel, by the settings they show. */
const PANEL_PROPERTIES = {
  length: "answerLength",
  tone: "answerTone",
  codingLanguage: "codingLanguage",
  language: "language",
} as const;

export type CopilotValues = Record<keyof typeof PANEL_PROPERTIES, string>;

const SAVED_MS = 1500;

/** The panel values, by the store's typed reads. */
function valuesFrom(
  read: <P extends (typeof PANEL_PROPERTIES)[keyof CopilotValues]>(property: P) => SettingValue<P>,
  storedText: (property: "language") => string | undefined,
): CopilotValues {
  return {
    length: read("answerLength"),
    tone: read("answerTone"),
    codingLanguage: read("codingLanguage"),
    // As stored: a locale, a two-letter code, "auto" or an empty text.
    language: storedText("language") ?? "",
  };
}

/** The answer languages; a stored value outside the list (a two-letter code, empty text) stays shown as it is. */
function languageOptions(language: string): NativeSelectOption[] {
  const outside = !ANSWER_LANGUAGE_OPTIONS.some((o) => o.id === language);
  return [
    ...(outside ? [{ value: language, label: language === "" ? "—" : language, disabled: true, hidden: true }] : []),
    ...ANSWER_LANGUAGE_OPTIONS.map((o) => ({ value: o.id, label: o.label })),
  ];
}

/** The four panel values: the window's settings store, with the edits made here not yet in it. */
function usePanelValues() {
  const stored = useSettingsStore(useShallow((s): CopilotValues => valuesFrom(s.read, s.storedText)));
  const storeLoaded = useSettingsStore((s) => s.loaded);
  // A store not loaded yet is loaded now; a failed load leaves the defaults, shown as loaded.
  const [loadFailed, setLoadFailed] = useState(false);
  useEffect(() => {
    if (!isDesktopShell() || useSettingsStore.getState().loaded) return;
    let mounted = true;
    useSettingsStore
      .getState()
      .refresh()
      .catch(() => {
        if (mounted) setLoadFailed(true);
      });
    return () => {
      mounted = false;
    };
  }, []);
  // Each field edited here, with the store's value it replaced: shown while the store still
  // holds that value (its write pending or failed); any newer stored value wins.
  const [edited, setEdited] = useState<Partial<Record<keyof CopilotValues, { value: string; over: string }>>>({});
  const values = { ...stored };
  for (const field of Object.keys(PANEL_PROPERTIES) as (keyof CopilotValues)[]) {
    const mine = edited[field];
    if (mine?.over === stored[field]) values[field] = mine.value;
  }
  const loaded = storeLoaded || loadFailed || !isDesktopShell();
  const edit = (field: keyof CopilotValues, value: string) => {
    setEdited((e) => ({ ...e, [field]: { value, over: stored[field] } }));
  };
  return { values, loaded, edit };
}

export function CopilotSettingsPanel({
  onChange,
  className,
}: {
  onChange?: (values: CopilotValues) => void;
  className?: string;
}) {
  const { values, loaded, edit } = usePanelValues();
  const setSettings = useSettingsStore((s) => s.setSettings);
  const [saved, raiseSaved] = useTransientFlag(SAVED_MS);

  const change = (field: keyof CopilotValues, value: string) => {
    const next = { ...values, [field]: value };
    edit(field, value);
    if (isDesktopShell()) setSettings({ [PANEL_PROPERTIES[field]]: value }).catch(() => undefined);
    raiseSaved();
    onChange?.(next);
  };

  return (
    <div data-testid="copilot-settings-panel" className={cn("space-y-4", className)}>
      <div className="flex items-start justify-between gap-2">
        <div>
          <p className="font-semibold">Copilot behavior</p>
          <p className="text-xs text-muted-foreground">Applies to answers the copilot drafts for this interview.</p>
        </div>
        {saved && (
          <span className="flex items-center text-xs text-success">
            <Icons.check className="size-3.5" /> Saved
          </span>
        )}
      </div>
      <RequireProvider feature="The AI model picker">
        <ChatModelPicker />
      </RequireProvider>
      <Separator />
      <RequireProvider feature="Live triage">
        <LiveTriageSettings />
      </RequireProvider>
      <Separator />
      <DeepModeToggle />
      <Separator />
      <SettingField
        id="copilot-language"
        icon={<Icons.languages />}
        label="Language"
        hint="Spoken language of the interview — also the language answers are drafted in."
      >
        <NativeSelect
          id="copilot-language"
          aria-label="Language"
          value={values.language}
          onValueChange={(v) => {
            change("language", v);
          }}
          options={languageOptions(values.language)}
        />
      </SettingField>
      <SettingRow icon={<Icons.scrollText />} label="Answer length">
        <OptionGrid
          options={ANSWER_LENGTH_OPTIONS}
          value={values.length}
          onChange={(id) => {
            change("length", id);
          }}
        />
      </SettingRow>
      <SettingRow icon={<Icons.messageSquareQuote />} label="Tone">
        <OptionGrid
          options={TONE_OPTIONS}
          value={values.tone}
          onChange={(id) => {
            change("tone", id);
          }}
        />
      </SettingRow>
      <SettingField
        id="copilot-coding-language"
        icon={<Icons.code />}
        label="Coding language"
        hint="Default language for code in technical answers."
      >
        <NativeSelect
          id="copilot-coding-language"
          aria-label="Coding language"
          value={values.codingLanguage}
          onValueChange={(v) => {
            change("codingLanguage", v);
          }}
          options={CODING_LANGUAGE_OPTIONS.map((o) => ({ value: o.id, label: o.label }))}
        />
      </SettingField>
      {!loaded && (
        <p className="flex items-center text-xs text-muted-foreground">
          <Icons.spinner className="size-3.5 animate-spin" /> Loading saved preferences…
        </p>
      )}
    </div>
  );
}
