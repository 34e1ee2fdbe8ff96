import type * as React from "react";
import { cn } from "@/lib/utils";

/**
 * A scrolling region with a slim vertical scrollbar. The engine draws the bar itself (styled in
 * globals.css), so nothing measures or re-renders while the region scrolls or resizes.
 */
export function ScrollArea({ className, children, ...props }: React.ComponentProps<"div">) {
  return (
    <div
      data-slot="scroll-area"
      className={cn("slim-scrollbar relative overflow-x-hidden overflow-y-auto", className)}
      {...props}
    >
      {children}
    </div>
  );
}
