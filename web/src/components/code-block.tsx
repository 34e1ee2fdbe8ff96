// A fenced code block of an answer: language header, copy button, numbered highlighted lines.
// Every run is a text node; the code is never interpreted as markup.

import { Icons } from "@/components/icons";
import { useTransientFlag } from "@/hooks/use-transient-flag";
import { copyText } from "@/lib/clipboard";
import { highlightCodeLine, type CodeToken } from "@/lib/markdown";
import { cn } from "@/lib/utils";

const TOKEN_CLASSES: Record<CodeToken["type"], string | undefined> = {
  plain: undefined,
  comment: "text-muted-foreground italic",
  string: "text-emerald-400",
  number: "text-amber-400",
  keyword: "text-violet-400 font-medium",
};

export function CodeBlock({ lang, code }: { lang: string; code: string }) {
  const [copied, markCopied] = useTransientFlag(1400);

  const lines = code.split("\n");
  return (
    <div data-slot="code-block" className="my-2 overflow-hidden rounded-lg border bg-muted/40">
      <div className="flex items-center justify-between border-b px-3 py-1.5">
        <span className="text-[11px] font-medium uppercase tracking-wide text-muted-foreground">{lang || "code"}</span>
        <button
          type="button"
          aria-label="Copy code"
          className="inline-flex items-center gap-1 text-xs text-muted-foreground hover:text-foreground [&_svg]:size-3.5"
          onClick={() => {
            void copyText(code).then((ok) => {
              if (ok) markCopied();
            });
          }}
        >
          {copied ? <Icons.check /> : <Icons.copy />}
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      <div className="overflow-x-auto py-2 font-mono text-[13px] leading-5">
        {lines.map((line, index) => (
          // Lines have no identity of their own; their position is it.
          <div key={index} className="flex whitespace-pre">
            <span className="w-10 shrink-0 select-none pr-3 text-right text-muted-foreground/60">{index + 1}</span>
            <span className="pr-4">
              {highlightCodeLine(line).map((token, i) => (
                <span key={i} className={cn(TOKEN_CLASSES[token.type])}>
                  {token.text}
                </span>
              ))}
            </span>
          </div>
        ))}
      </div>
    </div>
  );
}
