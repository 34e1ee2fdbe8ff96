// How the copilot writes live answers. The four panel values are written straight to the
// settings table with a short " Saved" cue; the model and mode widgets go through the settings
// store, so a change made on the Settings page shows here at once and the reverse.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { Icons } from "@/components/icons";
import { RequireProvider } from "@/components/require-provider";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Field } from "@/components/ui/field";
import { Input } from "@/components/ui/input";
import { NativeSelect, type NativeSelectOption } from "@/components/ui/native-select";
import { Separator } from "@/components/ui/separator";
import { useModelList } from "@/hooks/use-model-list";
import { isDesktopShell } from "@/lib/desktop";
import { cn } from "@/lib/utils";
import { SETTING_KEYS, readSetting, type SettingsMap } from "@/settings/settings-keys";
import { useSettingsStore } from "@/stores/settings-store";

/** The four values of the panel, by the settings they show. */
const PANEL_PROPERTIES = {
  length: "answerLength",
  tone: "answerTone",
  codingLanguage: "codingLanguage",
  language: "language",
} as const;

export type CopilotValues = Record<keyof typeof PANEL_PROPERTIES, string>;

export interface Option {
  id: string;
  label: string;
  hint: string;
}

export const ANSWER_LENGTH_OPTIONS: Option[] = [
  { id: "short", label: "Short", hint: "1–2 crisp sentences" },
  { id: "paragraph", label: "Paragraph", hint: "A focused spoken paragraph" },
  { id: "bullet", label: "Bullet point", hint: "Scannable talking points" },
];

export const TONE_OPTIONS: Option[] = [
  { id: "professional", label: "Professional", hint: "Measured and polished" },
  { id: "assertive", label: "Assertive", hint: "Confident and direct" },
  { id: "friendly", label: "Friendly", hint: "Warm and conversational" },
];

export const CODING_LANGUAGE_OPTIONS = [
  { id: "any", label: "Any (model decides)" },
  { id: "javascript", label: "JavaScript" },
  { id: "typescript", label: "TypeScript" },
  { id: "python", label: "Python" },
  { id: "go", label: "Go" },
  { id: "java", label: "Java" },
  { id: "sql", label: "SQL" },
] as const;

export const ANSWER_LANGUAGE_OPTIONS = [
  { id: "en-US", label: "English (US)" },
  { id: "en-GB", label: "English (UK)" },
  { id: "en-AU", label: "English (Australia)" },
  { id: "en-IN", label: "English (India)" },
  { id: "az-AZ", label: "Azerbaijani" },
  { id: "tr-TR", label: "Turkish" },
  { id: "de-DE", label: "German" },
  { id: "fr-FR", label: "French" },
  { id: "es-ES", label: "Spanish" },
  { id: "pt-BR", label: "Portuguese (Brazil)" },
  { id: "ru-RU", label: "Russian" },
  { id: "uk-UA", label: "Ukrainian" },
  { id: "nl-NL", label: "Dutch" },
  { id: "it-IT", label: "Italian" },
  { id: "pl-PL", label: "Polish" },
  { id: "hi-IN", label: "Hindi" },
  { id: "zh-CN", label: "Chinese (Simplified)" },
  { id: "ja-JP", label: "Japanese" },
  { id: "ko-KR", label: "Korean" },
  { id: "ar-SA", label: "Arabic" },
] as const;

export const CUSTOM_OPTION_VALUE = "__custom__";

const SAVED_MS = 1500;

function valuesFrom(settings: SettingsMap): CopilotValues {
  return {
    length: readSetting(settings, "answerLength"),
    tone: readSetting(settings, "answerTone"),
    codingLanguage: readSetting(settings, "codingLanguage"),
    // As stored: a locale, a two-letter code, "auto" or an empty text.
    language: settings[SETTING_KEYS.language] ?? "",
  };
}

export function SettingRow({
  icon,
  label,
  hint,
  children,
}: {
  icon: ReactNode;
  label: string;
  hint?: string;
  children: ReactNode;
}) {
  return (
    <div className="space-y-2">
      <p className="flex items-center gap-2 text-sm font-medium [&_svg]:size-4">
        {icon}
        {label}
      </p>
      {children}
      {hint !== undefined && <p className="text-xs text-muted-foreground">{hint}</p>}
    </div>
  );
}

/** A setting whose control is one input: the icon and label name it. */
function SettingField({
  id,
  icon,
  label,
  hint,
  children,
}: {
  id: string;
  icon: ReactNode;
  label: string;
  hint?: string;
  children: ReactNode;
}) {
  return (
    <Field
      htmlFor={id}
      label={
        <>
          {icon}
          {label}
        </>
      }
      hint={hint}
      className="space-y-2 [&_[data-slot=label]_svg]:size-4"
    >
      {children}
    </Field>
  );
}

/** The answer languages; a stored value outside the list (a two-letter code, empty text) stays shown as it is. */
function languageOptions(language: string): NativeSelectOption[] {
  const outside = !ANSWER_LANGUAGE_OPTIONS.some((o) => o.id === language);
  return [
    ...(outside ? [{ value: language, label: language === "" ? "—" : language, disabled: true, hidden: true }] : []),
    ...ANSWER_LANGUAGE_OPTIONS.map((o) => ({ value: o.id, label: o.label })),
  ];
}

export function OptionGrid({
  options,
  value,
  onChange,
}: {
  options: readonly Option[];
  value: string;
  onChange: (id: string) => void;
}) {
  const chosen = options.find((o) => o.id === value);
  return (
    <div className="space-y-1">
      <div className="grid grid-cols-3 gap-2">
        {options.map((o) => (
          <Button
            key={o.id}
            type="button"
            size="sm"
            variant={o.id === value ? "default" : "outline"}
            aria-pressed={o.id === value}
            onClick={() => {
              onChange(o.id);
            }}
          >
            {o.label}
          </Button>
        ))}
      </div>
      {chosen !== undefined && <p className="text-xs text-muted-foreground">{chosen.hint}</p>}
    </div>
  );
}

/** A select over model ids with a "Custom…" entry that switches to free text. */
function ModelChooser(props: {
  id?: string;
  label: string;
  current: string;
  entries: readonly { value: string; label: string; disabled?: boolean }[];
  placeholder: string;
  onSave: (model: string) => void;
}) {
  const [custom, setCustom] = useState(false);
  const [text, setText] = useState(props.current);
  if (custom) {
    return (
      <div className="flex gap-2">
        <Input
          id={props.id}
          aria-label={props.label}
          value={text}
          placeholder={props.placeholder}
          onChange={(e) => {
            setText(e.target.value);
          }}
          onBlur={() => {
            const model = text.trim();
            if (model !== "") props.onSave(model);
          }}
        />
        <Button
          type="button"
          size="sm"
          variant="outline"
          onClick={() => {
            setCustom(false);
          }}
        >
          List
        </Button>
      </div>
    );
  }
  return (
    <NativeSelect
      id={props.id}
      aria-label={props.label}
      value={props.current === "" ? CUSTOM_OPTION_VALUE : props.current}
      onValueChange={(value) => {
        if (value === CUSTOM_OPTION_VALUE) {
          setText(props.current);
          setCustom(true);
        } else {
          props.onSave(value);
        }
      }}
      options={[...props.entries, { value: CUSTOM_OPTION_VALUE, label: "Custom…" }]}
    />
  );
}

const withCurrentFirst = (list: readonly string[], current: string) =>
  current !== "" && !list.includes(current) ? [current, ...list] : [...list];

export function ChatModelPicker() {
  const provider = useSettingsStore((s) => s.provider);
  const hasApiKey = useSettingsStore((s) => s.hasApiKey);
  const current = useSettingsStore((s) => s.modelChat);
  const models = useModelList();
  const chat = models.data?.chat ?? [];
  const entries =
    chat.length > 0
      ? withCurrentFirst(chat, current).map((m) => ({ value: m, label: m }))
      : current !== ""
        ? [{ value: current, label: current }]
        : [{ value: CUSTOM_OPTION_VALUE, label: "Add API key to load models", disabled: true }];
  const hint =
    provider === "anthropic"
      ? "Anthropic chat model — type the model id."
      : models.isError
        ? "Couldn't load models — enter one manually."
        : "The model that drafts your answers.";
  const reloadText = models.isError ? "retry" : models.data != null ? String(chat.length) : "load";
  return (
    <SettingRow icon={<Icons.brain />} label="AI model">
      <ModelChooser
        label="AI model"
        current={current}
        entries={entries}
        placeholder="e.g. gpt-5, gpt-4o, o3-mini"
        onSave={(m) =>
          void useSettingsStore
            .getState()
            .setModel("chat", m)
            .catch(() => undefined)
        }
      />
      <div className="flex items-center justify-between gap-2">
        <p className="text-xs text-muted-foreground">{hint}</p>
        {provider === "openai" && hasApiKey && (
          <Button
            type="button"
            size="sm"
            variant="ghost"
            title="Reload available models from your account"
            onClick={() => void models.refetch()}
          >
            <Icons.refresh className={cn("size-3.5", models.isFetching && "animate-spin")} />
            {reloadText}
          </Button>
        )}
      </div>
    </SettingRow>
  );
}

export function LiveTriageSettings() {
  const smart = useSettingsStore((s) => s.smartTriage);
  const router = useSettingsStore((s) => s.modelRouter);
  const models = useModelList();
  const chat = models.data?.chat ?? [];
  const entries = (chat.length > 0 ? withCurrentFirst(chat, router) : [router]).map((m) => ({ value: m, label: m }));
  return (
    <SettingRow
      icon={<Icons.radio />}
      label="Live triage"
      hint="The copilot listens and answers when the interviewer asks a question, makes a request (“tell me about…”, “go deeper”), or poses a scenario — and stays quiet on small talk. No keyword lists."
    >
      <Toggle
        text=" Smart triage (understand speech)"
        on={smart}
        onPress={() =>
          void useSettingsStore
            .getState()
            .setSmartTriage(!smart)
            .catch(() => undefined)
        }
      />
      {smart ? (
        <Field
          htmlFor="copilot-router-model"
          label="Router model (fast & cheap — not your answer model)"
          hint="Use a small, fast model (e.g. gpt-4o-mini) for instant decisions. Avoid reasoning models here — they add latency."
          className="space-y-2 rounded-md border p-3"
        >
          <ModelChooser
            id="copilot-router-model"
            label="Router model"
            current={router}
            entries={entries}
            placeholder="e.g. gpt-4o-mini"
            onSave={(m) =>
              void useSettingsStore
                .getState()
                .setModelRouter(m)
                .catch(() => undefined)
            }
          />
        </Field>
      ) : (
        <p className="text-xs text-muted-foreground">
          Smart triage off — every turn that isn't obvious background noise gets answered. Simpler and offline-safe, but
          expect more answers you don't need.
        </p>
      )}
    </SettingRow>
  );
}

function Toggle({ text, on, onPress }: { text: string; on: boolean; onPress: () => void }) {
  return (
    <Button type="button" variant="outline" className="w-full justify-between" aria-pressed={on} onClick={onPress}>
      <span>{text}</span>
      <span className={cn("rounded-full px-2 text-xs", on ? "bg-success/15 text-success" : "bg-muted")}>
        {on ? "On" : "Off"}
      </span>
    </Button>
  );
}

export function DeepModeToggle() {
  const on = useSettingsStore((s) => s.dualModel);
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
        onPress={() => {
          if (on) store(false);
          else setConfirming(true);
        }}
      />
      <p className="text-xs text-muted-foreground">Adds a second, more thorough answer from a stronger model.</p>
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

/** The four panel values: from the `settings` property, or the window's settings store. */
function usePanelValues(settings: Record<string, string> | undefined) {
  const stored = useSettingsStore((s) => s.stored);
  const storeLoaded = useSettingsStore((s) => s.loaded);
  // A store not loaded yet is loaded now; a failed load leaves the defaults, shown as loaded.
  const [loadFailed, setLoadFailed] = useState(false);
  const fromStore = settings === undefined;
  useEffect(() => {
    if (!fromStore || !isDesktopShell() || useSettingsStore.getState().loaded) return;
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
  }, [fromStore]);
  // Only the fields changed here, shown before (and whether or not) their writes land.
  const [edited, setEdited] = useState<{
    from: Record<string, string> | undefined;
    fields: Partial<CopilotValues>;
  } | null>(null);
  // A new `settings` property replaces what was edited here.
  const base = valuesFrom(settings ?? stored);
  const values = edited !== null && edited.from === settings ? { ...base, ...edited.fields } : base;
  const loaded = settings !== undefined || storeLoaded || loadFailed || !isDesktopShell();
  const edit = (field: keyof CopilotValues, value: string) => {
    setEdited((e) => ({
      from: settings,
      fields: { ...(e !== null && e.from === settings ? e.fields : {}), [field]: value },
    }));
  };
  return { values, loaded, edit };
}

export function CopilotSettingsPanel({
  settings,
  onChange,
  className,
}: {
  settings?: Record<string, string>;
  onChange?: (values: CopilotValues) => void;
  className?: string;
}) {
  const { values, loaded, edit } = usePanelValues(settings);
  const setSettings = useSettingsStore((s) => s.setSettings);
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const change = (field: keyof CopilotValues, value: string) => {
    const next = { ...values, [field]: value };
    edit(field, value);
    if (isDesktopShell()) setSettings({ [PANEL_PROPERTIES[field]]: value }).catch(() => undefined);
    setSaved(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      setSaved(false);
    }, SAVED_MS);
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
