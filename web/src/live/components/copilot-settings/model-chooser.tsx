// A model id chosen from a list, or typed in when it is not on it.

import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { NativeSelect } from "@/components/ui/native-select";

export const CUSTOM_OPTION_VALUE = "__custom__";

/** A select over model ids with a "Custom…" entry that switches to free text. */
export function ModelChooser(props: {
  id?: string;
  label: string;
  current: string;
  entries: readonly { value: string; label: string; disabled?: boolean }[];
  placeholder: string;
  onSave: (model: string) => void;
}) {
  const [custom, setCustom] = useState(false);
  const [text, setText] = useState(props.current);
  if (custom) {
    return (
      <div className="flex gap-2">
        <Input
          id={props.id}
          aria-label={props.label}
          value={text}
          placeholder={props.placeholder}
          onChange={(e) => {
            setText(e.target.value);
          }}
          onBlur={() => {
            const model = text.trim();
            if (model !== "") props.onSave(model);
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
  }
  return (
    <NativeSelect
      id={props.id}
      aria-label={props.label}
      value={props.current === "" ? CUSTOM_OPTION_VALUE : props.current}
      onValueChange={(value) => {
        if (value === CUSTOM_OPTION_VALUE) {
          setText(props.current);
          setCustom(true);
        } else {
          props.onSave(value);
        }
      }}
      options={[...props.entries, { value: CUSTOM_OPTION_VALUE, label: "Custom…" }]}
    />
  );
}

/** The listed models, with the current one first when the list lacks it. */
export const withCurrentFirst = (list: readonly string[], current: string) =>
  current !== "" && !list.includes(current) ? [current, ...list] : [...list];
