// The Weakness Shield: one prepared set of answers per weak area, written by hand or
// generated from the active profile's real strengths.

import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Icons } from "@/components/icons";
import { RequireProvider } from "@/components/require-provider";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader } from "@/components/ui/card";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { EmptyState } from "@/components/ui/empty-state";
import { PageHeader } from "@/components/ui/page-header";
import { repos } from "@/data/entity-repo";
import type { Weakness } from "@/data/schemas";
import { cn, newId } from "@/lib/utils";
import { ShieldForm } from "./shield-form";
import { GENERATION_FAILED, useShieldGeneration } from "./use-shield-generation";
import {
  blankShieldForm,
  saveWeakness,
  SEVERITY_DISPLAY,
  sortWeaknesses,
  type ShieldForm as Form,
} from "./weakness-model";
import { QUERY_KEYS } from "@/data/query-keys";

const errorText = (error: unknown, fallback: string) => (error instanceof Error ? error.message : fallback);

export function WeaknessShieldPage() {
  const weaknesses = useQuery({ queryKey: QUERY_KEYS.weaknesses, queryFn: () => repos.weaknesses.list() });
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<Weakness | null>(null);
  const add = (
    <Button
      onClick={() => {
        setAdding(true);
      }}
    >
      <Icons.plus /> Add weak area
    </Button>
  );

  let body: React.ReactNode;
  if (weaknesses.isPending) body = <p className="text-sm text-muted-foreground">Loading your weak areas…</p>;
  else if (weaknesses.isError)
    body = (
      <EmptyState
        title="Couldn't load weak areas"
        description="Something went wrong reading your saved shields. Try again in a moment."
      />
    );
  else if (weaknesses.data.length === 0)
    body = (
      <EmptyState
        icon={<Icons.shieldAlert />}
        title="No weak areas yet"
        description="Name a gap you're worried about and prepare a grounded, confident answer for it. You can write one yourself or generate a shield with AI."
        action={add}
      />
    );
  else
    body = (
      <div className="space-y-3">
        {sortWeaknesses(weaknesses.data).map((w) => (
          <WeaknessCard
            key={w.id}
            weakness={w}
            onEdit={() => {
              setEditing(w);
            }}
          />
        ))}
      </div>
    );

  return (
    <div>
      <PageHeader
        title="Weakness Shield"
        description="Prepare honest, diplomatic answers for your weak areas — always bridging to real adjacent strengths, never overclaiming."
        actions={add}
      />
      {body}
      <ShieldDialog
        open={adding}
        title="Add a weak area"
        description="Name the gap and prepare grounded answers. Bridge only to strengths you genuinely have."
        initial={blankShieldForm()}
        generateText="Generate a full shield from your active profile's real strengths."
        generateLabel="Generate shield"
        saveLabel="Save weak area"
        onClose={() => {
          setAdding(false);
        }}
        recordId={null}
      />
      {editing !== null && (
        <ShieldDialog
          key={editing.id}
          open
          title="Edit weak area"
          description="Refine your prepared answers. Keep the bridge anchored to real strengths."
          initial={editing}
          generateText="Regenerate answers from your active profile's real strengths."
          generateLabel="Regenerate"
          saveLabel="Save changes"
          onClose={() => {
            setEditing(null);
          }}
          recordId={editing.id}
        />
      )}
    </div>
  );
}

function WeaknessCard({ weakness, onEdit }: { weakness: Weakness; onEdit: () => void }) {
  const queryClient = useQueryClient();
  const [expanded, setExpanded] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const severity = SEVERITY_DISPLAY[weakness.severity];

  async function remove() {
    setDeleting(true);
    setError(null);
    try {
      await repos.weaknesses.remove(weakness.id);
      await queryClient.invalidateQueries({ queryKey: QUERY_KEYS.weaknesses });
    } catch (e) {
      setError(errorText(e, "Failed to delete."));
    } finally {
      setDeleting(false);
    }
  }

  const boxes = [
    { title: "Honest", text: weakness.honestAnswer },
    { title: "Diplomatic", text: weakness.diplomaticAnswer },
    { title: "Learning in progress", text: weakness.learningAnswer },
    { title: "Bridge to strength", text: weakness.bridgeAnswer, highlight: true },
  ];
  return (
    <Card data-slot="weakness-card">
      <CardHeader className="flex-row items-center gap-3">
        <button
          type="button"
          aria-expanded={expanded}
          className="flex flex-1 flex-col items-start text-left"
          onClick={() => {
            setExpanded((x) => !x);
          }}
        >
          <span className="font-semibold">{weakness.area === "" ? "Untitled area" : weakness.area}</span>
          <span className="text-xs text-muted-foreground">
            {expanded ? "Hide prepared answers" : "Show prepared answers"}
          </span>
        </button>
        <Badge variant={severity.variant}>{severity.label}</Badge>
        <Button variant="ghost" size="icon" aria-label="Edit" onClick={onEdit}>
          <Icons.pencil />
        </Button>
        <Button variant="ghost" size="icon" aria-label="Delete" disabled={deleting} onClick={() => void remove()}>
          {deleting ? <Icons.spinner className="animate-spin" /> : <Icons.trash />}
        </Button>
      </CardHeader>
      {error !== null && <p className="px-5 text-sm text-destructive">{error}</p>}
      {expanded && (
        <CardContent className="space-y-3">
          <div className="grid gap-3 md:grid-cols-2">
            {boxes.map((b) => (
              <div
                key={b.title}
                className={cn("rounded-lg border p-3 text-sm", b.highlight === true && "border-primary bg-primary/5")}
              >
                <p className="mb-1 text-xs font-medium uppercase text-muted-foreground">{b.title}</p>
                <p className="whitespace-pre-wrap">{b.text === "" ? "Not written yet." : b.text}</p>
              </div>
            ))}
          </div>
          {weakness.whatNotToSay.length > 0 && (
            <div className="text-sm">
              <p className="font-medium">What NOT to say</p>
              <ul className="list-disc pl-5">
                {weakness.whatNotToSay.map((p, i) => (
                  <li key={`${String(i)}-${p}`}>{p}</li>
                ))}
              </ul>
            </div>
          )}
          {weakness.recoveryFollowup !== "" && (
            <div className="text-sm">
              <p className="font-medium">Recovery follow-up</p>
              <p>{weakness.recoveryFollowup}</p>
            </div>
          )}
        </CardContent>
      )}
    </Card>
  );
}

interface ShieldDialogProps {
  open: boolean;
  title: string;
  description: string;
  initial: Form;
  generateText: string;
  generateLabel: string;
  saveLabel: string;
  recordId: string | null;
  onClose: () => void;
}

function ShieldDialog({
  open,
  title,
  description,
  initial,
  generateText,
  generateLabel,
  saveLabel,
  recordId,
  onClose,
}: ShieldDialogProps) {
  const queryClient = useQueryClient();
  const [form, setForm] = useState<Form>(() => ({ ...initial, whatNotToSay: [...initial.whatNotToSay] }));
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const generation = useShieldGeneration(setForm);

  const close = () => {
    setForm({ ...initial, whatNotToSay: [...initial.whatNotToSay] });
    setSaveError(null);
    generation.reset();
    onClose();
  };

  async function save() {
    setSaving(true);
    setSaveError(null);
    try {
      await saveWeakness({ ...form, id: recordId ?? newId() });
      await queryClient.invalidateQueries({ queryKey: QUERY_KEYS.weaknesses });
      close();
    } catch (e) {
      setSaveError(errorText(e, "Failed to save."));
    } finally {
      setSaving(false);
    }
  }

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (!next) close();
      }}
    >
      <DialogContent className="max-h-[90vh] overflow-y-auto sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        <ShieldForm form={form} onChange={setForm} />
        <RequireProvider feature="Shield generation">
          <div className="space-y-2 rounded-lg border p-3">
            <p className="text-sm">{generateText}</p>
            <Button
              variant="secondary"
              disabled={generation.running}
              onClick={() => void generation.generate(form.area)}
            >
              {generation.running ? <Icons.spinner className="animate-spin" /> : <Icons.sparkles />}
              {generateLabel}
            </Button>
            {generation.failed && <p className="text-sm text-destructive">{GENERATION_FAILED}</p>}
          </div>
        </RequireProvider>
        <DialogFooter className="items-center">
          {saveError !== null && <p className="mr-auto text-sm text-destructive">{saveError}</p>}
          <Button variant="outline" onClick={close}>
            Cancel
          </Button>
          <Button disabled={saving} onClick={() => void save()}>
            {saving && <Icons.spinner className="animate-spin" />}
            {saveLabel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
