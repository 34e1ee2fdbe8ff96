// One generated answer: the warning when unsupported, the answer with its STAR parts and
// closing, the cited evidence, the follow-up and a copy button.

import type { EvidenceAnswer } from "@/ai";
import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent } from "@/components/ui/card";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useTransientFlag } from "@/hooks/use-transient-flag";
import { copyText } from "@/lib/clipboard";
import { cn, formatPercent } from "@/lib/utils";
import { copyTextOf } from "./answer";

const COPIED_MS = 1500;
const STAR_KEYS = ["situation", "task", "action", "result"] as const;

export function EvidenceAnswerCard({ question, answer }: { question: string; answer: EvidenceAnswer }) {
  const [copied, markCopied] = useTransientFlag(COPIED_MS);
  const warning = answer.unsupportedWarning ?? "";
  const star = answer.star;

  return (
    <Card className={cn(warning !== "" && "border-warning/60")} data-slot="evidence-answer-card">
      <CardContent className="space-y-3">
        <p className="text-sm font-medium">{`Q: ${question}`}</p>
        {warning !== "" && (
          <div
            className="flex gap-2 rounded-md border border-warning/50 bg-warning/10 p-3 text-sm text-warning"
            data-slot="unsupported-warning"
          >
            <Icons.alert className="mt-0.5 size-4 shrink-0" />
            {warning}
          </div>
        )}
        <p className="whitespace-pre-wrap text-sm">{answer.directAnswer}</p>
        {star !== undefined && (
          <div className="space-y-1 rounded-md bg-muted p-3 text-sm">
            {STAR_KEYS.filter((k) => star[k] !== "").map((k) => (
              <p key={k}>
                <span className="font-semibold">{`${k.toUpperCase()}: `}</span>
                {star[k]}
              </p>
            ))}
          </div>
        )}
        {answer.closing !== "" && (
          <blockquote className="border-l-2 pl-3 text-sm italic text-muted-foreground">{answer.closing}</blockquote>
        )}
        {answer.supportingEvidence.length > 0 && (
          <div className="space-y-1.5">
            <p className="text-xs font-medium uppercase text-muted-foreground">Evidence</p>
            <div className="flex flex-wrap gap-1.5">
              {answer.supportingEvidence.map((e, i) => (
                <Tooltip key={`${String(i)}-${e.id}`}>
                  <TooltipTrigger asChild>
                    <Badge variant="outline" className="max-w-full whitespace-normal text-left">
                      {e.snippet}
                    </Badge>
                  </TooltipTrigger>
                  <TooltipContent>{e.id}</TooltipContent>
                </Tooltip>
              ))}
            </div>
          </div>
        )}
        {answer.followUp !== undefined && (
          <p className="text-sm text-muted-foreground">{`Likely follow-up: ${answer.followUp}`}</p>
        )}
        <div className="flex items-center justify-between">
          <Badge
            variant={warning !== "" ? "warning" : "success"}
          >{`confidence ${formatPercent(answer.confidence)}`}</Badge>
          <Button
            variant="ghost"
            size="sm"
            onClick={() => {
              void copyText(copyTextOf(answer)).then((ok) => {
                if (ok) markCopied();
              });
            }}
          >
            {copied ? <Icons.check /> : <Icons.copy />}
            {copied ? "Copied" : "Copy"}
          </Button>
        </div>
      </CardContent>
    </Card>
  );
}
