// A list of short texts edited as removable badges plus an input: Enter or the add button
// appends the trimmed value unless it is empty or already listed.

import { useState } from "react";
import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";

export interface TagListInputProps {
  values: readonly string[];
  onChange: (values: string[]) => void;
  placeholder?: string;
  emptyHint?: string;
}

export function TagListInput({ values, onChange, placeholder = "Add and press Enter", emptyHint }: TagListInputProps) {
  const [draft, setDraft] = useState("");
  const add = () => {
    const value = draft.trim();
    if (value !== "" && !values.includes(value)) onChange([...values, value]);
    setDraft("");
  };
  return (
    <div className="space-y-2">
      {values.length > 0 ? (
        <div className="flex flex-wrap gap-1.5">
          {values.map((value) => (
            // A long entry wraps inside its card instead of running past it.
            <Badge key={value} variant="secondary" className="max-w-full gap-1 whitespace-normal pr-1">
              <span className="min-w-0 wrap-anywhere">{value}</span>
              <button
                type="button"
                aria-label={`Remove ${value}`}
                className="shrink-0 rounded-sm opacity-70 hover:opacity-100"
                onClick={() => {
                  onChange(values.filter((v) => v !== value));
                }}
              >
                <Icons.close className="size-3" />
              </button>
            </Badge>
          ))}
        </div>
      ) : (
        emptyHint !== undefined && <p className="text-sm text-muted-foreground">{emptyHint}</p>
      )}
      <div className="flex gap-2">
        <Input
          value={draft}
          placeholder={placeholder}
          onChange={(e) => {
            setDraft(e.target.value);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }}
        />
        <Button type="button" variant="outline" size="icon" aria-label="Add item" onClick={add}>
          <Icons.plus />
        </Button>
      </div>
    </div>
  );
}
