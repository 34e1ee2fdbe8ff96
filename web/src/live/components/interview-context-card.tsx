// The live page's preparation card: profile, job description, extra instruction and grounding
// strictness for the next session.

import { useRef } from "react";
import { CancelCvImportButton } from "@/components/cv/cancel-cv-import-button";
import { Icons } from "@/components/icons";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Label } from "@/components/ui/label";
import { NativeSelect } from "@/components/ui/native-select";
import { Textarea } from "@/components/ui/textarea";
import { cvImportOnItsWay } from "@/cv/cv-import";
import type { Jd } from "@/data/schemas";
import type { InterviewContextState, JdMode } from "@/live/hooks/use-interview-context";
import { cn } from "@/lib/utils";
import { selectCvImporting, useLiveActivityStore } from "@/stores/live-activity-store";

const MODES: [string, JdMode][] = [
  ["None", "none"],
  ["Saved", "select"],
  ["Paste", "paste"],
];

function jdTitle(jd: Jd): string {
  if (jd.title !== "") return jd.title;
  const role = jd.extracted?.roleTitle ?? "";
  return role !== "" ? role : "Untitled JD";
}

export function InterviewContextCard({
  ctx,
  starting = false,
}: {
  ctx: InterviewContextState;
  /** A start is verifying or preparing: it has taken the profile an upload would replace. */
  starting?: boolean;
}) {
  const fileRef = useRef<HTMLInputElement>(null);
  // One CV import at a time, this page's or the CV page's: two would each leave their profile
  // active.
  const importing = useLiveActivityStore(selectCvImporting);
  const importFile = useLiveActivityStore((s) => s.cvImportFile);
  const uploadBlocked = ctx.uploadBusy || starting || importing;
  const firstActive = ctx.profiles.find((p) => p.isActive)?.id;
  const profileOptions =
    ctx.profiles.length === 0
      ? [{ value: "", label: "No CV yet — upload one →" }]
      : ctx.profiles.map((p) => ({
          value: p.id,
          label: `${p.name || p.title || "Untitled profile"}${p.id === firstActive ? "  · active" : ""}`,
        }));
  const jdOptions = [
    { value: "", label: ctx.jds.length > 0 ? "Select a saved JD…" : "No saved JDs yet" },
    ...ctx.jds.map((j) => ({
      value: j.id,
      label: [jdTitle(j), j.companyName].filter((t) => t !== "").join(" · "),
    })),
  ];
  const Spinner = Icons.spinner;
  const Upload = Icons.upload;

  return (
    <Card>
      <CardHeader>
        <CardTitle>Interview context</CardTitle>
        <CardDescription>
          The copilot answers over the CV and role you pick here — never fabricating beyond your evidence.
        </CardDescription>
      </CardHeader>
      <CardContent className="space-y-5">
        <div className="space-y-1.5">
          <Label htmlFor="live-profile"> CV / profile</Label>
          <div className="flex gap-2">
            <NativeSelect
              id="live-profile"
              value={ctx.selectedProfileId}
              options={profileOptions}
              onValueChange={ctx.setSelectedProfileId}
            />
            <Button
              variant="outline"
              size="icon"
              title="Upload a CV (PDF, DOCX, TXT, MD)"
              disabled={uploadBlocked}
              onClick={() => fileRef.current?.click()}
            >
              {ctx.uploadBusy ? <Spinner className="animate-spin" /> : <Upload />}
            </Button>
            <input
              ref={fileRef}
              type="file"
              hidden
              accept=".pdf,.docx,.txt,.md"
              data-testid="live-cv-file"
              disabled={uploadBlocked}
              onChange={(event) => {
                const file = event.target.files?.[0];
                event.target.value = "";
                if (file && !uploadBlocked) void ctx.uploadCv(file);
              }}
            />
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <p className="text-xs text-muted-foreground">
              {ctx.uploadBusy
                ? "Reading & extracting the CV…"
                : importing
                  ? cvImportOnItsWay(importFile)
                  : "Answers are grounded in this profile's evidence. Upload creates a new active profile."}
            </p>
            {importing && <CancelCvImportButton />}
          </div>
        </div>

        <div className="space-y-1.5">
          <Label> Job description</Label>
          <div className="flex gap-1">
            {MODES.map(([label, mode]) => (
              <Button
                key={mode}
                size="sm"
                variant={ctx.jdMode === mode ? "default" : "outline"}
                aria-pressed={ctx.jdMode === mode}
                onClick={() => {
                  ctx.setJdMode(mode);
                }}
              >
                {label}
              </Button>
            ))}
          </div>
          {ctx.jdMode === "select" && (
            <NativeSelect value={ctx.selectedJdId} options={jdOptions} onValueChange={ctx.setSelectedJdId} />
          )}
          {ctx.jdMode === "paste" && (
            <Textarea
              value={ctx.jdPaste}
              placeholder="Paste the job description here — it frames the answers for this role and is saved for next time."
              onChange={(event) => {
                ctx.setJdPaste(event.target.value);
              }}
            />
          )}
          {ctx.jdMode === "none" && (
            <p className="text-xs text-muted-foreground">No role context — answers stay general to your CV.</p>
          )}
        </div>

        <div className="space-y-1.5">
          <Label htmlFor="live-instruction">
            {" Extra instruction "}
            <span className="text-muted-foreground">(optional)</span>
          </Label>
          <Textarea
            id="live-instruction"
            value={ctx.instruction}
            placeholder="e.g. Emphasize leadership and impact; I'm targeting a Staff role; prefer STAR structure."
            onChange={(event) => {
              ctx.setInstruction(event.target.value);
            }}
          />
          <p className="text-xs text-muted-foreground">
            Style & emphasis only — it can never make the copilot claim experience you don&apos;t have.
          </p>
        </div>

        <div className="space-y-1.5">
          <Label htmlFor="live-threshold"> Honesty / grounding strictness</Label>
          <div className="flex justify-between text-xs">
            <span>How much CV evidence is required before claiming experience</span>
            <span>{`${String(Math.round(ctx.threshold * 100))}%`}</span>
          </div>
          <input
            id="live-threshold"
            type="range"
            min={0.3}
            max={0.85}
            step={0.01}
            value={ctx.threshold}
            className="w-full"
            onChange={(event) => {
              ctx.setThreshold(Number(event.target.value));
            }}
          />
          <div className="flex justify-between text-xs text-muted-foreground">
            <span>Lenient — uses loosely related evidence</span>
            <span>Strict — flags gaps honestly</span>
          </div>
          <p className="text-xs text-muted-foreground">
            If you lack experience in a tool/role the JD wants, a higher value makes the copilot give an honest,
            diplomatic answer instead of overclaiming.
          </p>
        </div>

        {ctx.error !== null && <p className={cn("text-sm text-destructive")}>{ctx.error}</p>}
      </CardContent>
    </Card>
  );
}
