// The form shared by the add and edit dialogs of the Weakness Shield.

import { useState } from "react";
import { Icons } from "@/components/icons";
import { Button } from "@/components/ui/button";
import { Field } from "@/components/ui/field";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Textarea } from "@/components/ui/textarea";
import { cn } from "@/lib/utils";
import { SEVERITY_DISPLAY, type ShieldForm as Form } from "./weakness-model";

const ANSWERS = [
  { field: "honestAnswer", label: "Honest answer", hint: "Own the gap plainly — no spin." },
  { field: "diplomaticAnswer", label: "Diplomatic answer", hint: "Tactful framing for the room." },
  { field: "learningAnswer", label: "Learning-in-progress answer", hint: "What you're actively doing about it." },
  {
    field: "bridgeAnswer",
    label: "Bridge-to-strength answer",
    hint: "Pivot to a REAL adjacent strength — never overclaim.",
  },
] as const;

export function ShieldForm({ form, onChange }: { form: Form; onChange: (update: (form: Form) => Form) => void }) {
  const [phrase, setPhrase] = useState("");
  const addPhrase = () => {
    const value = phrase.trim();
    if (value !== "") onChange((f) => ({ ...f, whatNotToSay: [...f.whatNotToSay, value] }));
    setPhrase("");
  };
  return (
    <div className="space-y-3">
      <Field htmlFor="sh-area" label="Weak area">
        <Input
          id="sh-area"
          placeholder="e.g. Kubernetes at scale, public speaking, formal CS theory"
          value={form.area}
          onChange={(e) => {
            const area = e.target.value;
            onChange((f) => ({ ...f, area }));
          }}
        />
      </Field>
      <div className="space-y-1.5">
        <Label>Severity</Label>
        <div className="flex gap-2">
          {(["low", "med", "high"] as const).map((s) => (
            <Button
              key={s}
              type="button"
              size="sm"
              variant={form.severity === s ? "default" : "outline"}
              aria-pressed={form.severity === s}
              onClick={() => {
                onChange((f) => ({ ...f, severity: s }));
              }}
            >
              {SEVERITY_DISPLAY[s].label}
            </Button>
          ))}
        </div>
      </div>
      {ANSWERS.map(({ field, label, hint }) => (
        <Field key={field} htmlFor={`sh-${field}`} label={label} hint={hint}>
          <Textarea
            id={`sh-${field}`}
            placeholder={hint}
            value={form[field]}
            onChange={(e) => {
              const value = e.target.value;
              onChange((f) => ({ ...f, [field]: value }));
            }}
          />
        </Field>
      ))}
      <Field htmlFor="sh-avoid" label="What NOT to say">
        <div className="flex gap-2">
          <Input
            id="sh-avoid"
            placeholder="Add a phrase to avoid"
            value={phrase}
            onChange={(e) => {
              setPhrase(e.target.value);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                addPhrase();
              }
            }}
          />
          <Button type="button" variant="outline" aria-label="Add" onClick={addPhrase}>
            <Icons.plus />
          </Button>
        </div>
        {form.whatNotToSay.length > 0 && (
          <ul className="space-y-1 text-sm" data-slot="avoid-list">
            {form.whatNotToSay.map((p, i) => (
              <li key={`${String(i)}-${p}`} className="flex items-center gap-2">
                <span className="flex-1">{p}</span>
                <Button
                  type="button"
                  variant="ghost"
                  size="icon"
                  aria-label="Remove"
                  className={cn("size-7")}
                  onClick={() => {
                    onChange((f) => ({ ...f, whatNotToSay: f.whatNotToSay.filter((_, j) => j !== i) }));
                  }}
                >
                  <Icons.close />
                </Button>
              </li>
            ))}
          </ul>
        )}
      </Field>
      <Field htmlFor="sh-recovery" label="Recovery follow-up">
        <Textarea
          id="sh-recovery"
          placeholder="If they push back, how do you recover gracefully?"
          value={form.recoveryFollowup}
          onChange={(e) => {
            const value = e.target.value;
            onChange((f) => ({ ...f, recoveryFollowup: value }));
          }}
        />
      </Field>
    </div>
  );
}
