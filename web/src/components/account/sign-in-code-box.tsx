// The box shown while a browser sign-in runs: what to do, a refusal it waits on past, a field
// for the code the browser shows when the app did not come back by itself, and a way out of a
// sign-in left unfinished.

import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";

export function SignInCodeBox({
  prompt,
  hint,
  code,
  onCodeChange,
  onSubmit,
  onCancel,
}: {
  prompt: string;
  /** A refusal the sign-in still waits on past, or null. */
  hint: string | null;
  code: string;
  onCodeChange: (code: string) => void;
  onSubmit: () => void;
  onCancel: () => void;
}) {
  const blank = code.trim() === "";
  return (
    <div data-slot="sign-in-code-box" className="space-y-2 rounded-md border bg-muted/40 p-3 text-sm">
      <p className="text-muted-foreground">{prompt}</p>
      {hint !== null && (
        <p role="status" data-slot="sign-in-refusal" className="text-warning">
          Still waiting — a sign-in was refused: {hint}
        </p>
      )}
      <div className="flex gap-2">
        <Input
          value={code}
          placeholder="Paste sign-in code"
          aria-label="Sign-in code"
          onChange={(e) => {
            onCodeChange(e.target.value);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !blank) {
              e.preventDefault();
              onSubmit();
            }
          }}
        />
        <Button type="button" disabled={blank} onClick={onSubmit}>
          Submit
        </Button>
        <Button type="button" variant="outline" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </div>
  );
}
