import type * as React from "react";
import { cn } from "@/lib/utils";
import { Label } from "./label";

export type FieldProps = Omit<React.ComponentProps<"div">, "children"> & {
  /** The id of the control the label names. */
  htmlFor: string;
  label: React.ReactNode;
  /** A line of help under the control. */
  hint?: React.ReactNode;
  children: React.ReactNode;
};

/** A label over its control, with an optional hint line below. */
export function Field({ htmlFor, label, hint, className, children, ...props }: FieldProps) {
  return (
    <div data-slot="field" className={cn("space-y-1.5", className)} {...props}>
      <Label htmlFor={htmlFor}>{label}</Label>
      {children}
      {hint !== undefined && <p className="text-xs text-muted-foreground">{hint}</p>}
    </div>
  );
}
