// The direct provider key and the models used with it; shown only while no account is
// connected, since the key is the provider exactly then.

import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { deepAnswerState, isReasoningModel } from "@/ai/models";
import { Icons } from "@/components/icons";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Field } from "@/components/ui/field";
import { Input } from "@/components/ui/input";
import { NativeSelect } from "@/components/ui/native-select";
import { Switch } from "@/components/ui/switch";
import { REASONING_EFFORT_OPTIONS } from "@/config/constants";
import { MODEL_LIST_KEY, useModelList } from "@/hooks/use-model-list";
import { useTransientFlag } from "@/hooks/use-transient-flag";
import { AppError } from "@/lib/api";
import { scanModelOf } from "@/live/components/scan-solve-rules";
import { useSettingsStore } from "@/stores/settings-store";
import { ModelPicker } from "./model-picker";
import { secretsLine } from "./settings-rules";
import { useAppInfo } from "./use-app-info";

const KEY_SAVED_MS = 2_000;
const EFFORT_OPTIONS = REASONING_EFFORT_OPTIONS.map((o) => ({ value: o.id, label: o.label }));
const NOT_REASONING = "Only affects reasoning models (o-series / GPT-5 class).";

const ignore = (p: Promise<unknown>) => void p.catch(() => undefined);

function SecretsLine() {
  const info = useAppInfo();
  if (info.data === undefined) return null;
  const line = secretsLine(info.data);
  if (line.ok) {
    return (
      <p data-slot="secrets-line" className="flex items-center gap-1 text-xs text-emerald-600">
        <Icons.shieldCheck className="size-3.5" />
        {line.text}
      </p>
    );
  }
  return (
    <p data-slot="secrets-line" className="text-xs text-amber-600">
      {line.text} <code>{line.feature}</code> feature for OS encryption
    </p>
  );
}

function ApiKeyField() {
  const hasApiKey = useSettingsStore((s) => s.hasApiKey);
  const setApiKey = useSettingsStore((s) => s.setApiKey);
  const clearApiKey = useSettingsStore((s) => s.clearApiKey);
  const queryClient = useQueryClient();
  const [text, setText] = useState("");
  const [saved, markSaved] = useTransientFlag(KEY_SAVED_MS);
  const [error, setError] = useState<string | null>(null);

  const save = async () => {
    setError(null);
    try {
      await setApiKey(text.trim());
      setText("");
      markSaved();
      await queryClient.invalidateQueries({ queryKey: MODEL_LIST_KEY });
    } catch (e) {
      setError(e instanceof AppError ? e.message : String(e));
    }
  };

  return (
    <Field htmlFor="api-key" label="API key">
      <div className="flex gap-2">
        <div className="relative flex-1">
          <Icons.key className="absolute top-2.5 left-2.5 size-4 text-muted-foreground" />
          <Input
            id="api-key"
            type="password"
            className="pl-8"
            value={text}
            placeholder={hasApiKey ? "•••••••••• (stored)" : "Paste your API key"}
            onChange={(e) => {
              setText(e.target.value);
            }}
          />
        </div>
        <Button type="button" disabled={text.trim() === ""} onClick={() => void save()}>
          {saved ? <Icons.check className="size-4" aria-label="Saved" /> : "Save"}
        </Button>
        {hasApiKey && (
          <Button
            type="button"
            variant="outline"
            onClick={() => {
              ignore(clearApiKey());
            }}
          >
            Remove
          </Button>
        )}
      </div>
      {error !== null && (
        <p role="alert" className="text-xs text-destructive">
          {error}
        </p>
      )}
      <SecretsLine />
    </Field>
  );
}

export function AiProviderCard() {
  const s = useSettingsStore();
  const models = useModelList();
  const chat = models.data?.chat ?? [];
  const embed = models.data?.embed ?? [];
  const stt = models.data?.stt ?? [];
  const chatLoading = models.isFetching && models.data === undefined;
  const reasoningHint = (model: string, yes: string) => (isReasoningModel(model) ? yes : NOT_REASONING);

  const reload =
    s.provider === "openai" && s.hasApiKey ? (
      <Button
        type="button"
        size="sm"
        variant="ghost"
        title="Reload available models from your account"
        onClick={() => void models.refetch()}
      >
        <Icons.refresh className={models.isFetching ? "size-3.5 animate-spin" : "size-3.5"} />
        {models.data == null ? "load" : String(models.data.chat.length)}
      </Button>
    ) : undefined;

  return (
    <Card data-slot="ai-provider-card">
      <CardHeader>
        <CardTitle>AI Provider</CardTitle>
        <CardDescription>
          A direct provider key, used instead of the managed service while no account is connected.
        </CardDescription>
      </CardHeader>
      <CardContent className="space-y-4">
        <Field htmlFor="ai-provider" label="Provider">
          <NativeSelect
            id="ai-provider"
            value={s.provider}
            options={[
              { value: "openai", label: "OpenAI (recommended)" },
              { value: "anthropic", label: "Anthropic (chat only)" },
            ]}
            onValueChange={(v) => {
              ignore(s.setProvider(v));
            }}
          />
        </Field>
        <ModelPicker
          label="Answer (chat) model"
          value={s.modelChat}
          options={chat}
          loading={chatLoading}
          placeholder="e.g. gpt-5, gpt-4o, o3-mini"
          labelExtra={reload}
          onSave={(m) => {
            ignore(s.setModel("chat", m));
          }}
        />
        <Field
          htmlFor="reasoning-effort"
          label="Reasoning effort"
          hint={reasoningHint(s.modelChat, "Applied to this reasoning model.")}
        >
          <NativeSelect
            id="reasoning-effort"
            value={s.reasoningEffort}
            options={EFFORT_OPTIONS}
            onValueChange={(v) => {
              ignore(s.setReasoningEffort(v));
            }}
          />
        </Field>
        <ModelPicker
          label="Embedding model"
          value={s.modelEmbed}
          options={embed}
          placeholder="text-embedding-3-small"
          onSave={(m) => {
            ignore(s.setModel("embed", m));
          }}
        />
        <ModelPicker
          label="Speech-to-text model"
          value={s.modelStt}
          options={stt}
          placeholder="whisper-1 / gpt-4o-transcribe"
          onSave={(m) => {
            ignore(s.setModel("stt", m));
          }}
        />

        <div className="space-y-3 rounded-md border p-3">
          <div className="flex items-start justify-between gap-3">
            <div>
              <p className="text-sm font-medium">Separate model for screen scan (coding)</p>
              <p className="text-xs text-muted-foreground">
                Use a heavier model (e.g. a Pro/reasoning model) ONLY for “Scan screen → solve” / coding, while live
                spoken answers keep the fast model. On = every scan uses the model below.
              </p>
            </div>
            <Switch
              aria-label="Separate model for screen scan (coding)"
              checked={s.scanModelEnabled}
              onCheckedChange={(on) => {
                ignore(s.setScanModelEnabled(on));
              }}
            />
          </div>
          {s.scanModelEnabled && (
            <ModelPicker
              label="Scan / coding model"
              value={s.scanModel}
              options={chat}
              placeholder="e.g. gpt-5.5-pro"
              onSave={(m) => {
                ignore(s.setScanModel(m));
              }}
            />
          )}
          {s.scanModelEnabled && s.scanModel.trim() === "" && (
            <p data-slot="scan-model-note" className="text-xs text-amber-600">
              {`No scan model chosen — scans use the answer model, ${scanModelOf(s)}, until you choose one.`}
            </p>
          )}
        </div>

        <div className="space-y-3 rounded-md border p-3">
          <div className="flex items-start justify-between gap-3">
            <div>
              <p className="text-sm font-medium">Dual answers (fast + deep)</p>
              <p className="text-xs text-muted-foreground">
                Each answered question ALSO gets a deeper, more thorough second answer from a heavier model, shown under
                the fast one (more detail for the interviewer). Doubles per-question cost — opt-in.
              </p>
            </div>
            <Switch
              aria-label="Dual answers (fast + deep)"
              checked={s.dualModel}
              onCheckedChange={(on) => {
                ignore(s.setDualModel(on));
              }}
            />
          </div>
          {s.dualModel && (
            <>
              <ModelPicker
                label="Deep (second) model"
                value={s.deepModel}
                options={chat}
                placeholder="e.g. gpt-5.5-pro"
                onSave={(m) => {
                  ignore(s.setDeepModel(m));
                }}
              />
              {deepAnswerState(s) === "needsModel" && (
                <p data-slot="deep-model-note" className="text-xs text-amber-600">
                  The deep answer needs a model: no deep answer comes until you choose one.
                </p>
              )}
              <Field htmlFor="deep-effort" label="Deep model reasoning effort">
                <NativeSelect
                  id="deep-effort"
                  value={s.deepReasoningEffort}
                  options={EFFORT_OPTIONS}
                  onValueChange={(v) => {
                    ignore(s.setDeepReasoningEffort(v));
                  }}
                />
                <p className="text-xs text-muted-foreground">
                  {reasoningHint(
                    s.deepModel,
                    "Lower = faster deep answers (high effort can spin for a while on reasoning models).",
                  )}
                </p>
              </Field>
            </>
          )}
        </div>

        {models.isError && (
          <p className="text-xs text-amber-600">
            Couldn&apos;t load the model list (you can still type a model id via “Custom…”).
          </p>
        )}
        {s.provider === "openai" && !s.hasApiKey && (
          <p className="text-xs text-muted-foreground">
            Add your API key below — the model dropdowns then populate live from your account.
          </p>
        )}
        <ApiKeyField />
      </CardContent>
    </Card>
  );
}
