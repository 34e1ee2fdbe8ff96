// A model choice: a select over the listed model ids with a "Custom…" entry that switches to a
// free text input; a disabled placeholder select while no list is there. With no model chosen
// the select shows an entry that says so, which cannot itself be chosen.

import { useState, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { NativeSelect, type NativeSelectOption } from "@/components/ui/native-select";
import { CUSTOM_MODEL, modelPickerValues, NO_MODEL, noModelLabel } from "./settings-rules";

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

function entry(value: string, placeholder: string): NativeSelectOption {
  if (value === NO_MODEL) return { value, label: noModelLabel(placeholder), disabled: true };
  return { value, label: value === CUSTOM_MODEL ? "Custom…" : value };
}

export function ModelPicker({
  label,
  value,
  options,
  onSave,
  placeholder,
  loading = false,
  labelExtra,
}: ModelPickerProps) {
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
          onChange={(e) => {
            setText(e.target.value);
          }}
          onBlur={() => {
            if (text.trim() !== "") onSave(text.trim());
          }}
        />
        <Button
          type="button"
          size="sm"
          variant="outline"
          onClick={() => {
            setCustom(false);
          }}
        >
          List
        </Button>
      </div>
    );
  } else if (values.length === 0) {
    control = (
      <NativeSelect
        id={id}
        disabled
        value=""
        options={[{ value: "", label: loading ? "Loading models…" : "Add API key to load models" }]}
      />
    );
  } else {
    control = (
      <NativeSelect
        id={id}
        value={value}
        options={values.map((v) => entry(v, placeholder))}
        onValueChange={(next) => {
          if (next === CUSTOM_MODEL) {
            setText(value);
            setCustom(true);
          } else {
            onSave(next);
          }
        }}
      />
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
