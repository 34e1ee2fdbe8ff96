// The local transcription panel under the "Local transcription" feature row: model and engine
// choice, start and stop of the local server, download progress, and the Advanced block with
// the engine archive address, an installed server program's path and the server log.

import { useEffect, useState } from "react";
import { Icons } from "@/components/icons";
import { Button } from "@/components/ui/button";
import { Field } from "@/components/ui/field";
import { Input } from "@/components/ui/input";
import { NativeSelect } from "@/components/ui/native-select";
import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { cn } from "@/lib/utils";
import { FALLBACK_WHISPER_MODELS, fetchWhisperModels, modelOptionLabel, type WhisperModel } from "@/local-stt/models";
import { useLocalSttSetupStore } from "@/local-stt/setup-store";
import { useSettingsStore } from "@/stores/settings-store";
import { useFollowedText } from "./use-followed-text";

const STATUS_POLL_MS = 5_000;
const LINUX_ENGINE_NOTE = " — not built for Linux: set an Engine path or zip URL in Advanced";

/** The engine select's value for a stored `ai.stt.engineUrl`. */
export function engineChoice(engineUrl: string): string {
  if (engineUrl === "cuda12" || engineUrl === "cuda11") return engineUrl;
  if (engineUrl.startsWith("http")) return "custom";
  return "auto";
}

function engineOptions(linux: boolean) {
  const note = linux ? LINUX_ENGINE_NOTE : "";
  return [
    { value: "auto", label: `CPU — runs anywhere${note}` },
    { value: "cuda12", label: `NVIDIA GPU · CUDA 12.4 (recommended)${note}` },
    { value: "cuda11", label: `NVIDIA GPU · CUDA 11.8 (older drivers)${note}` },
    // Chosen by setting a custom URL in Advanced, never from the list.
    { value: "custom", label: "Custom zip URL (set in Advanced)", disabled: true },
  ];
}

function useWhisperModels(): WhisperModel[] {
  const [models, setModels] = useState<readonly WhisperModel[]>(FALLBACK_WHISPER_MODELS);
  useEffect(() => {
    const abort = new AbortController();
    fetchWhisperModels(abort.signal)
      .then((listed) => {
        if (!abort.signal.aborted && listed.length > 0) setModels(listed);
      })
      .catch(() => undefined);
    return () => {
      abort.abort();
    };
  }, []);
  return [...models];
}

function ServerLog() {
  const [log, setLog] = useState<string | null>(null);
  const show = async () => {
    try {
      const text = await api.localStt.log();
      setLog(text === "" ? "(log empty — the server may not have started; check the model/engine)" : text);
    } catch {
      setLog("(no log)");
    }
  };
  return (
    <div className="space-y-2">
      <div className="flex gap-2">
        <Button type="button" size="sm" variant="outline" onClick={() => void show()}>
          Server log
        </Button>
        {log !== null && (
          <Button
            type="button"
            size="sm"
            variant="ghost"
            onClick={() => {
              setLog(null);
            }}
          >
            Hide
          </Button>
        )}
      </div>
      {log !== null && (
        <pre
          data-slot="server-log"
          className="max-h-48 overflow-auto rounded-md border bg-muted p-2 font-mono text-xs whitespace-pre-wrap"
        >
          {log}
        </pre>
      )}
    </div>
  );
}

function AdvancedBlock() {
  const engineUrl = useSettingsStore((s) => s.localSttEngineUrl);
  const enginePath = useSettingsStore((s) => s.localSttEnginePath);
  const modelPath = useSettingsStore((s) => s.localSttModelPath);
  const setEngineUrl = useSettingsStore((s) => s.setLocalSttEngineUrl);
  const linux = useSettingsStore((s) => s.platform) === "linux";
  const [urlText, setUrlText] = useFollowedText(engineUrl);
  const [pathText, setPathText] = useFollowedText(enginePath);
  const [error, setError] = useState<string | null>(null);

  const engineSha256 = useLocalSttSetupStore((s) => s.engineSha256);
  const run = (action: () => Promise<unknown>) => {
    setError(null);
    action().catch((e: unknown) => {
      setError(e instanceof Error ? e.message : String(e));
    });
  };
  // An installed server program counts as the engine of the current choice, so setup uses
  // it instead of downloading one.
  const savePath = () => {
    run(async () => {
      const store = useSettingsStore.getState();
      await store.setLocalSttBinaries(pathText, modelPath);
      await store.setLocalSttEngineInstalled(pathText.trim() === "" ? "" : store.localSttEngineUrl);
    });
  };

  return (
    <div className="space-y-3 rounded-md border p-3">
      <Field htmlFor="local-stt-engine-url" label="Engine zip URL">
        <div className="flex gap-2">
          <Input
            id="local-stt-engine-url"
            placeholder="auto"
            value={urlText}
            onChange={(e) => {
              setUrlText(e.target.value);
            }}
          />
          <Button
            type="button"
            size="sm"
            onClick={() => {
              run(() => setEngineUrl(urlText));
            }}
          >
            Save URL
          </Button>
        </div>
        <p className="text-xs text-muted-foreground">
          “auto” means the newest prebuilt server archive; paste a specific release zip URL instead to pin one.
        </p>
      </Field>
      {linux && (
        <Field htmlFor="local-stt-engine-path" label="Engine path">
          <div className="flex gap-2">
            <Input
              id="local-stt-engine-path"
              placeholder="/usr/local/bin/whisper-server"
              value={pathText}
              onChange={(e) => {
                setPathText(e.target.value);
              }}
            />
            <Button type="button" size="sm" onClick={savePath}>
              Save path
            </Button>
          </div>
          <p className="text-xs text-muted-foreground">
            Prebuilt engines are not offered for Linux: give the path of an installed whisper.cpp server program and
            setup uses it instead of downloading one.
          </p>
        </Field>
      )}
      {engineSha256 !== null && (
        <p className="break-all font-mono text-xs text-muted-foreground">Engine archive SHA-256: {engineSha256}</p>
      )}
      {error !== null && (
        <p role="alert" className="text-xs text-destructive">
          {error}
        </p>
      )}
      <ServerLog />
    </div>
  );
}

export function LocalTranscriptionPanel() {
  const { busy, phase, enginePct, modelPct, running, ensure, refreshStatus, setup, stop } = useLocalSttSetupStore();
  const modelId = useSettingsStore((s) => s.localSttModelId);
  const engineUrl = useSettingsStore((s) => s.localSttEngineUrl);
  const enginePath = useSettingsStore((s) => s.localSttEnginePath);
  const modelPath = useSettingsStore((s) => s.localSttModelPath);
  const linux = useSettingsStore((s) => s.platform) === "linux";
  const setModelId = useSettingsStore((s) => s.setLocalSttModelId);
  const setEngineUrl = useSettingsStore((s) => s.setLocalSttEngineUrl);
  const models = useWhisperModels();
  const [advanced, setAdvanced] = useState(false);

  useEffect(() => {
    void ensure();
    if (!isDesktopShell()) return;
    const timer = setInterval(() => void refreshStatus(), STATUS_POLL_MS);
    return () => {
      clearInterval(timer);
    };
  }, [ensure, refreshStatus]);

  const ready = enginePath !== "" && modelPath !== "" && modelPath.endsWith(modelId);
  const ignore = (p: Promise<unknown>) => void p.catch(() => undefined);

  return (
    <div data-slot="local-transcription-panel" className="ml-8 space-y-3 rounded-md border bg-muted/30 p-3">
      <div className="grid gap-3 sm:grid-cols-2">
        <Field htmlFor="local-stt-model" label="Model">
          <NativeSelect
            id="local-stt-model"
            value={modelId}
            disabled={busy}
            options={models.map((m) => ({ value: m.name, label: modelOptionLabel(m) }))}
            onValueChange={(v) => {
              ignore(setModelId(v));
            }}
          />
        </Field>
        <Field htmlFor="local-stt-engine" label="Engine">
          <NativeSelect
            id="local-stt-engine"
            value={engineChoice(engineUrl)}
            disabled={busy}
            options={engineOptions(linux)}
            onValueChange={(v) => {
              ignore(setEngineUrl(v));
            }}
          />
        </Field>
      </div>

      <div className="flex flex-wrap items-center gap-3 text-sm">
        <span className="flex items-center gap-2">
          <span className={cn("size-2 rounded-full", running ? "bg-emerald-500" : "bg-muted-foreground")} />
          {running ? "Running" : "Stopped"}
        </span>
        {running ? (
          <Button type="button" size="sm" variant="outline" disabled={busy} onClick={() => void stop()}>
            Stop
          </Button>
        ) : (
          <Button type="button" size="sm" disabled={busy} onClick={() => void setup(models)}>
            {busy && <Icons.spinner className="size-4 animate-spin" />}
            {ready ? "Start" : "Download & start"}
          </Button>
        )}
        {phase !== "" && (
          <span data-slot="local-stt-phase" className="text-muted-foreground">
            {phase}
          </span>
        )}
      </div>

      {busy && (enginePct !== null || modelPct !== null) && (
        <div data-slot="local-stt-progress" className="flex gap-4 text-xs text-muted-foreground">
          {enginePct !== null && <span>Engine: {enginePct}%</span>}
          {modelPct !== null && <span>Model: {modelPct}%</span>}
        </div>
      )}

      <p className="text-xs text-muted-foreground">
        Pick a model and press Download &amp; start: the engine and model are downloaded once, then the server runs on a
        free port by itself. The download continues if you leave this page. Multilingual models cover about 99
        languages. With an NVIDIA GPU choose a CUDA engine, with which large-v3 transcribes in real time; on CPU
        large-v3-turbo is the fast choice. Switching the engine downloads it again at the next start.
      </p>

      <Button
        type="button"
        size="sm"
        variant="ghost"
        onClick={() => {
          setAdvanced((v) => !v);
        }}
      >
        {advanced ? "Hide" : "Advanced"}
      </Button>
      {advanced && <AdvancedBlock />}
    </div>
  );
}
