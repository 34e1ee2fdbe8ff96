// The model that drafts the answers: the provider's chat models, or one typed in.

import { Icons } from "@/components/icons";
import { Button } from "@/components/ui/button";
import { useModelList } from "@/hooks/use-model-list";
import { cn } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settings-store";
import { CUSTOM_OPTION_VALUE, ModelChooser, withCurrentFirst } from "./model-chooser";
import { SettingRow } from "./setting-row";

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
