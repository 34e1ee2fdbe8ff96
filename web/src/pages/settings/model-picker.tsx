// A model choice: a select over the listed model ids with a "Custom…" entry that switches to a
// free text input; a disabled placeholder select while no list is there.

import { useState, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { CUSTOM_MODEL, modelPickerValues } from "./settings-rules";

export interface ModelPickerProps {
  label: string;
  value: string;
  options: readonly string[];
  onSave: (model: string) => void;
  placeholder: string;
  loading?: boolean;
  /** Shown at the right of the label. */
  labelExtra?: ReactNode;
}

const SELECT_CLASS =
  "h-9 w-full rounded-md border border-input bg-background px-3 text-sm shadow-xs outline-none disabled:cursor-not-allowed disabled:opacity-50";

export function ModelPicker({ label, value, options, onSave, placeholder, loading = false, labelExtra }: ModelPickerProps) {
  const [custom, setCustom] = useState(false);
  const [text, setText] = useState(value);
  const id = `model-${label.replace(/\W+/g, "-").toLowerCase()}`;
  const values = modelPickerValues(options, value);

  let control: ReactNode;
  if (custom) {
    control = (
      <div className="flex gap-2">
        <Input
          id={id}
          value={text}
          placeholder={placeholder}
          onChange={(e) => { setText(e.target.value); }}
          onBlur={() => {
            if (text.trim() !== "") onSave(text.trim());
          }}
        />
        <Button type="button" size="sm" variant="outline" onClick={() => { setCustom(false); }}>
          List
        </Button>
      </div>
    );
  } else if (values.length === 0) {
    control = (
      <select id={id} className={SELECT_CLASS} disabled value="">
        <option value="">{loading ? "Loading models…" : "Add API key to load models"}</option>
      </select>
    );
  } else {
    control = (
      <select
        id={id}
        className={SELECT_CLASS}
        value={value}
        onChange={(e) => {
          if (e.target.value === CUSTOM_MODEL) {
            setText(value);
            setCustom(true);
          } else {
            onSave(e.target.value);
          }
        }}
      >
        {values.map((v) => (
          <option key={v} value={v}>
            {v === CUSTOM_MODEL ? "Custom…" : v}
          </option>
        ))}
      </select>
    );
  }

  return (
    <div className="space-y-1">
      <div className="flex items-center justify-between gap-2">
        <Label htmlFor={id}>{label}</Label>
        {labelExtra}
      </div>
      {control}
    </div>
  );
}
