// The briefing of the form's current content: one card per researched part.

import type { ReactNode } from "react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { EmptyState } from "@/components/ui/empty-state";
import { Icons } from "@/components/icons";
import type { Company } from "@/data/schemas";
import { api } from "@/lib/api";
import { hasResearch, normalizeUrl } from "./company-record";

function Part({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Card className="gap-3">
      <CardHeader>
        <CardTitle className="text-sm">{title}</CardTitle>
      </CardHeader>
      <CardContent>{children}</CardContent>
    </Card>
  );
}

function Bullets({ items }: { items: string[] }) {
  return (
    <ul className="list-disc space-y-1 pl-5 text-sm">
      {items.map((item, i) => (
        <li key={i}>{item}</li>
      ))}
    </ul>
  );
}

/** Opens a web address through the system opener; failures are not shown. */
export function openUrl(url: string): void {
  void api.launcher.launch("url", url).catch(() => undefined);
}

export function CompanyBriefing({ company }: { company: Company }) {
  if (!hasResearch(company)) {
    return (
      <EmptyState
        title="No research yet"
        description="Add your notes on the left, then run Research to generate product, market, competitor, tech-stack, and talking-point briefings for this company."
      />
    );
  }
  const texts: [string, string][] = [
    ["Product", company.product],
    ["Market", company.market],
    ["Business model", company.businessModel],
  ];
  const lists: [string, string[]][] = [
    ["Recent news", company.recentNews],
    ["Talking points", company.talkingPoints],
    ["Questions to ask them", company.questionsToAsk],
  ];
  return (
    <div className="space-y-3">
      {texts
        .filter(([, value]) => value !== "")
        .map(([title, value]) => (
          <Part key={title} title={title}>
            <p className="whitespace-pre-line text-sm">{value}</p>
          </Part>
        ))}
      {company.competitors.length > 0 && (
        <Part title="Competitors">
          <div className="flex flex-wrap gap-1.5">
            {company.competitors.map((c, i) => (
              <Badge key={i} variant="outline">
                {c}
              </Badge>
            ))}
          </div>
        </Part>
      )}
      {company.techStack.length > 0 && (
        <Part title="Tech stack">
          <div className="flex flex-wrap gap-1.5">
            {company.techStack.map((t, i) => (
              <Badge key={i} variant="secondary">
                {t}
              </Badge>
            ))}
          </div>
        </Part>
      )}
      {lists
        .filter(([, items]) => items.length > 0)
        .map(([title, items]) => (
          <Part key={title} title={title}>
            <Bullets items={items} />
          </Part>
        ))}
      {company.sources.length > 0 && (
        <Part title="Sources">
          <div className="flex flex-wrap gap-2">
            {company.sources.map((source, i) => {
              const url = normalizeUrl(source.url);
              return (
                <Button
                  key={i}
                  size="sm"
                  variant="outline"
                  disabled={url === ""}
                  onClick={() => {
                    openUrl(url);
                  }}
                >
                  <Icons.externalLink />
                  {source.title !== "" ? source.title : source.url !== "" ? source.url : "Source"}
                </Button>
              );
            })}
          </div>
        </Part>
      )}
    </div>
  );
}
