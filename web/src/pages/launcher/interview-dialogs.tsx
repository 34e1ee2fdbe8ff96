// The add/edit dialog of a saved interview and the delete confirmation.

import { useState } from "react";
import { Icons } from "@/components/icons";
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
import { NativeSelect } from "@/components/ui/native-select";
import { Textarea } from "@/components/ui/textarea";
import type { Interview } from "@/data/schemas";
import {
  EMPTY_INTERVIEW_FORM,
  INTERVIEW_STAGES,
  INTERVIEW_STATUSES,
  MEETING_PLATFORMS,
  formToInterview,
  interviewToForm,
  type InterviewForm,
} from "./interview-form";

export interface InterviewFormDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  interview: Interview | null;
  onSubmit: (interview: Interview) => void;
  saving: boolean;
  error: string | null;
}

export function InterviewFormDialog({
  open,
  onOpenChange,
  interview,
  onSubmit,
  saving,
  error,
}: InterviewFormDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-h-[90vh] overflow-y-auto sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>{interview === null ? "Add interview" : "Edit interview"}</DialogTitle>
          <DialogDescription>
            Track company, role, stage, schedule, meeting link, and reminders for each round.
          </DialogDescription>
        </DialogHeader>
        {/* The content mounts on every opening, so the form starts from the record each time. */}
        <InterviewFormBody
          interview={interview}
          onSubmit={onSubmit}
          onCancel={() => {
            onOpenChange(false);
          }}
          saving={saving}
          error={error}
        />
      </DialogContent>
    </Dialog>
  );
}

function InterviewFormBody({
  interview,
  onSubmit,
  onCancel,
  saving,
  error,
}: Pick<InterviewFormDialogProps, "interview" | "onSubmit" | "saving" | "error"> & { onCancel: () => void }) {
  const [form, setForm] = useState<InterviewForm>(() =>
    interview === null ? EMPTY_INTERVIEW_FORM : interviewToForm(interview),
  );
  const [attempted, setAttempted] = useState(false);

  const text = (key: keyof InterviewForm) => ({
    id: `interview-${key}`,
    value: form[key],
    onChange: (e: { target: { value: string } }) => {
      const value = e.target.value;
      setForm((f) => ({ ...f, [key]: value }));
    },
  });
  const select = (key: keyof InterviewForm) => ({
    id: `interview-${key}`,
    value: form[key],
    onValueChange: (value: string) => {
      setForm((f) => ({ ...f, [key]: value }));
    },
  });
  const companyMissing = attempted && form.company.trim() === "";

  return (
    <form
      className="grid gap-4 sm:grid-cols-2"
      onSubmit={(e) => {
        e.preventDefault();
        setAttempted(true);
        if (form.company.trim() === "") return;
        onSubmit(formToInterview(form, interview));
      }}
    >
      <Field htmlFor="interview-company" label="Company">
        <Input placeholder="Acme Inc." {...text("company")} />
        {companyMissing && <p className="text-xs text-destructive">Company is required.</p>}
      </Field>
      <Field htmlFor="interview-role" label="Role">
        <Input placeholder="Senior Backend Engineer" {...text("role")} />
      </Field>
      <Field htmlFor="interview-stage" label="Stage">
        <NativeSelect options={INTERVIEW_STAGES} {...select("stage")} />
      </Field>
      <Field htmlFor="interview-status" label="Status">
        <NativeSelect options={INTERVIEW_STATUSES} {...select("status")} />
      </Field>
      <Field htmlFor="interview-scheduledAt" label="Scheduled at">
        <Input type="datetime-local" {...text("scheduledAt")} />
      </Field>
      <Field htmlFor="interview-meetingPlatform" label="Meeting platform">
        <NativeSelect options={MEETING_PLATFORMS} {...select("meetingPlatform")} />
      </Field>
      <Field htmlFor="interview-meetingLink" label="Meeting link">
        <Input placeholder="https://meet.google.com/abc-defg-hij" {...text("meetingLink")} />
      </Field>
      <Field htmlFor="interview-interviewers" label="Interviewers" hint="Comma-separated.">
        <Input placeholder="Jane Smith, Alex Chen" {...text("interviewers")} />
      </Field>
      <Field htmlFor="interview-targetSalary" label="Target salary">
        <Input placeholder="$160k base" {...text("targetSalary")} />
      </Field>
      <Field htmlFor="interview-reminders" label="Reminders" hint="Comma-separated.">
        <Input placeholder="Review STAR stories, Re-read JD" {...text("reminders")} />
      </Field>
      <div className="sm:col-span-2">
        <Field htmlFor="interview-notes" label="Notes">
          <Textarea rows={3} placeholder="Context, prep links, who introduced you, etc." {...text("notes")} />
        </Field>
      </div>
      {error !== null && <p className="text-sm text-destructive sm:col-span-2">{error}</p>}
      <DialogFooter className="sm:col-span-2">
        <Button type="button" variant="outline" disabled={saving} onClick={onCancel}>
          Cancel
        </Button>
        <Button type="submit" disabled={saving}>
          {saving && <Icons.spinner className="animate-spin" />}
          {interview === null ? "Add interview" : "Save changes"}
        </Button>
      </DialogFooter>
    </form>
  );
}

export interface DeleteInterviewDialogProps {
  interview: Interview | null;
  onOpenChange: (open: boolean) => void;
  onConfirm: () => void;
  deleting: boolean;
  error: string | null;
}

export function DeleteInterviewDialog({
  interview,
  onOpenChange,
  onConfirm,
  deleting,
  error,
}: DeleteInterviewDialogProps) {
  const company = interview?.company ?? "";
  return (
    <Dialog open={interview !== null} onOpenChange={onOpenChange}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Delete interview?</DialogTitle>
          <DialogDescription>
            This permanently removes the saved interview{company === "" ? "" : ` with ${company}`}. This action cannot
            be undone.
          </DialogDescription>
        </DialogHeader>
        {error !== null && <p className="text-sm text-destructive">{error}</p>}
        <DialogFooter>
          <Button
            variant="outline"
            onClick={() => {
              onOpenChange(false);
            }}
          >
            Cancel
          </Button>
          <Button variant="destructive" disabled={deleting} onClick={onConfirm}>
            {deleting && <Icons.spinner className="animate-spin" />}
            Delete
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
