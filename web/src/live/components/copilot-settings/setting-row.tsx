// The rows of the copilot settings: a titled row around its controls, a row whose control is
// one labelled input, and an on/off button.

import type { ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { Field } from "@/components/ui/field";
import { cn } from "@/lib/utils";

export function SettingRow({
  icon,
  label,
  hint,
  children,
}: {
  icon: ReactNode;
  label: string;
  hint?: string;
  children: ReactNode;
}) {
  return (
    <div className="space-y-2">
      <p className="flex items-center gap-2 text-sm font-medium [&_svg]:size-4">
        {icon}
        {label}
      </p>
      {children}
      {hint !== undefined && <p className="text-xs text-muted-foreground">{hint}</p>}
    </div>
  );
}

/** A setting whose control is one input: the icon and label name it. */
export function SettingField({
  id,
  icon,
  label,
  hint,
  children,
}: {
  id: string;
  icon: ReactNode;
  label: string;
  hint?: string;
  children: ReactNode;
}) {
  return (
    <Field
      htmlFor={id}
      label={
        <>
          {icon}
          {label}
        </>
      }
      hint={hint}
      className="space-y-2 [&_[data-slot=label]_svg]:size-4"
    >
      {children}
    </Field>
  );
}

/** An on/off button; `warning`, while on, replaces the pill's "On" when on does not do what it says. */
export function Toggle({
  text,
  on,
  onPress,
  warning,
}: {
  text: string;
  on: boolean;
  onPress: () => void;
  warning?: string;
}) {
  const warned = on && warning !== undefined;
  return (
    <Button type="button" variant="outline" className="w-full justify-between" aria-pressed={on} onClick={onPress}>
      <span>{text}</span>
      <span
        className={cn(
          "rounded-full px-2 text-xs",
          warned ? "bg-amber-500/15 text-amber-600" : on ? "bg-success/15 text-success" : "bg-muted",
        )}
      >
        {warned ? warning : on ? "On" : "Off"}
      </span>
    </Button>
  );
}
