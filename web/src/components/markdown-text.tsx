// Renders an AI answer: prose lines (headings, bullets, numbered rows, bold, inline code) and
// fenced code blocks. The text is untrusted, so it only ever becomes text nodes.

import { useMemo, type ReactNode } from "react";
import { CodeBlock } from "@/components/code-block";
import { parseProse, splitCodeBlocks, splitInline } from "@/lib/markdown";
import { cn } from "@/lib/utils";

function Inline({ text }: { text: string }): ReactNode {
  return splitInline(text).map((run, i) => {
    if (run.type === "bold") return <strong key={i}>{run.text}</strong>;
    if (run.type === "code")
      return (
        <code key={i} className="rounded bg-muted px-1 py-0.5 font-mono text-[0.9em]">
          {run.text}
        </code>
      );
    return <span key={i}>{run.text}</span>;
  });
}

function ProseBlock({ text }: { text: string }) {
  return (
    <div data-slot="prose-block" className="space-y-1">
      {parseProse(text).map((line, i) => {
        switch (line.type) {
          case "gap":
            return <div key={i} className="h-2" />;
          case "heading":
            return (
              <p key={i} className="pt-2 font-semibold">
                <Inline text={line.text} />
              </p>
            );
          case "bullet":
            return (
              <div key={i} className="flex gap-2">
                <span aria-hidden="true">•</span>
                <span>
                  <Inline text={line.text} />
                </span>
              </div>
            );
          case "numbered":
            return (
              <div key={i} className="flex gap-2">
                <span className="tabular-nums">{line.number}.</span>
                <span>
                  <Inline text={line.text} />
                </span>
              </div>
            );
          case "paragraph":
            return (
              <p key={i} className="whitespace-pre-wrap">
                <Inline text={line.text} />
              </p>
            );
        }
      })}
    </div>
  );
}

export function MarkdownText({ text, className }: { text: string; className?: string }) {
  const parts = useMemo(() => splitCodeBlocks(text), [text]);
  const hasCode = parts.some((p) => p.type === "code");
  return (
    <div data-slot="markdown-text" className={cn("text-sm leading-relaxed", className)}>
      {hasCode ? (
        parts.map((part, i) =>
          part.type === "code" ? (
            <CodeBlock key={i} lang={part.lang} code={part.code} />
          ) : (
            <ProseBlock key={i} text={part.text} />
          ),
        )
      ) : (
        <ProseBlock text={text} />
      )}
    </div>
  );
}
