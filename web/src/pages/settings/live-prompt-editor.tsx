// The editable base prompt of live answers; empty means the built-in prompt.

import { HARD_RULES } from "@/ai/prompts";
import { Icons } from "@/components/icons";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Textarea } from "@/components/ui/textarea";
import { useTransientFlag } from "@/hooks/use-transient-flag";
import { cn } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settings-store";
import { useFollowedText } from "./use-followed-text";

const SAVED_MS = 1_500;

export function LivePromptEditor() {
  const stored = useSettingsStore((s) => s.liveSystemPrompt);
  const setLiveSystemPrompt = useSettingsStore((s) => s.setLiveSystemPrompt);
  const [text, setText] = useFollowedText(stored);
  const [saved, markSaved] = useTransientFlag(SAVED_MS);

  const custom = stored.trim() !== "";
  const save = () => {
    setLiveSystemPrompt(text)
      .then(markSaved)
      .catch(() => undefined);
  };

  return (
    <Card data-slot="live-prompt-editor">
      <CardHeader>
        <CardTitle>Live answer prompt (advanced)</CardTitle>
        <CardDescription>
          Take full control of the live answer engine&apos;s base prompt — persona, honesty, and the anti-fabrication
          policy. Leave empty for the safe built-in default. Language (from the Live dropdown) and length/tone (from the
          interview config) are always appended for you.
        </CardDescription>
      </CardHeader>
      <CardContent className="space-y-3">
        <p className="flex items-center gap-2 text-sm">
          <span className={cn("size-2 rounded-full", custom ? "bg-amber-500" : "bg-emerald-500")} />
          {custom ? "Custom prompt active — you own the honesty rules." : "Default prompt (no-fabrication guard on)."}
        </p>
        <Textarea
          aria-label="Live answer prompt"
          rows={12}
          className="font-mono"
          placeholder="Empty = built-in default. Click “Load default” to start from the current prompt, then edit."
          value={text}
          onChange={(e) => {
            setText(e.target.value);
          }}
        />
        <div className="flex flex-wrap gap-2">
          <Button type="button" disabled={text.trim() === stored.trim()} onClick={save}>
            {saved ? (
              <>
                <Icons.check className="size-4" /> Saved
              </>
            ) : (
              "Save"
            )}
          </Button>
          <Button
            type="button"
            variant="outline"
            onClick={() => {
              setText(HARD_RULES);
            }}
          >
            Load default
          </Button>
          <Button
            type="button"
            variant="outline"
            disabled={!custom && text.trim() === ""}
            onClick={() => void setLiveSystemPrompt("").catch(() => undefined)}
          >
            Reset to default
          </Button>
        </div>
        <p className="text-xs text-amber-600">
          ⚠️ If you remove the no-fabrication rules, the copilot may invent experience — that&apos;s your call, and it
          can be exposed if the interviewer probes. The grounding badge (“weak/grounded”) still shows as a private hint,
          but your prompt decides the answer.
        </p>
      </CardContent>
    </Card>
  );
}
