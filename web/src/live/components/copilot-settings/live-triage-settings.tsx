// Whether the copilot decides which turns to answer by understanding the speech, and the fast
// model that decides.

import { Icons } from "@/components/icons";
import { Field } from "@/components/ui/field";
import { useModelList } from "@/hooks/use-model-list";
import { useSettingsStore } from "@/stores/settings-store";
import { ModelChooser, withCurrentFirst } from "./model-chooser";
import { SettingRow, Toggle } from "./setting-row";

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
