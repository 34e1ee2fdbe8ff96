// Copies a text to the clipboard and confirms it for a moment.

import { Icons } from "@/components/icons";
import { Button, type ButtonProps } from "@/components/ui/button";
import { useTransientFlag } from "@/hooks/use-transient-flag";
import { copyText } from "@/lib/clipboard";

export type CopyTextButtonProps = Pick<ButtonProps, "variant" | "size"> & {
  text: string;
  label?: string;
  copiedLabel?: string;
  title?: string;
};

export function CopyTextButton({
  text,
  label = "Copy",
  copiedLabel = "Copied",
  variant = "outline",
  size = "sm",
  title,
}: CopyTextButtonProps) {
  const [copied, markCopied] = useTransientFlag(1500);
  const iconOnly = size === "icon";
  return (
    <Button
      variant={variant}
      size={size}
      title={title ?? label}
      aria-label={iconOnly ? (title ?? label) : undefined}
      onClick={() => {
        if (text === "") return;
        void copyText(text).then((ok) => {
          if (ok) markCopied();
        });
      }}
    >
      {copied ? <Icons.check /> : <Icons.copy />}
      {!iconOnly && (copied ? copiedLabel : label)}
    </Button>
  );
}
