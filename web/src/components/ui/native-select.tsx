import type * as React from "react";
import { cn } from "@/lib/utils";

export interface NativeSelectOption {
  value: string;
  label: string;
  disabled?: boolean;
  /** Kept out of the open list: a stored value the list does not offer, shown while chosen. */
  hidden?: boolean;
}

export type NativeSelectProps = Omit<React.ComponentProps<"select">, "onChange" | "children"> & {
  options: readonly NativeSelectOption[];
  onValueChange?: (value: string) => void;
};

/** The platform's own select box. */
export function NativeSelect({ className, options, onValueChange, ...props }: NativeSelectProps) {
  return (
    <select
      data-slot="native-select"
      className={cn(
        "h-9 w-full rounded-md border border-input bg-background px-3 text-sm shadow-xs outline-none focus-visible:ring-2 focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50",
        className,
      )}
      onChange={(event) => onValueChange?.(event.target.value)}
      {...props}
    >
      {options.map((option, i) => (
        <option
          key={`${String(i)}:${option.value}`}
          value={option.value}
          disabled={option.disabled}
          hidden={option.hidden}
        >
          {option.label}
        </option>
      ))}
    </select>
  );
}
