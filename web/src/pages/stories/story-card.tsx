// One story: its versions in three tabs, tags and technologies, likely follow-ups and the
// red flags, with Edit and Delete.

import type { Story } from "@/data/schemas";
import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { categoryLabel } from "./story-model";

const VERSIONS = [
  { key: "s30", tab: "30s", empty: "No 30-second version yet." },
  { key: "s60", tab: "60s", empty: "No 60-second version yet." },
  { key: "m2", tab: "2 min", empty: "No 2-minute version yet." },
] as const;

export function StoryCard({ story, onEdit, onDelete }: { story: Story; onEdit: () => void; onDelete: () => void }) {
  return (
    <Card data-slot="story-card">
      <CardHeader className="gap-2">
        <CardTitle>{story.title}</CardTitle>
        <Badge variant="secondary">{categoryLabel(story.category)}</Badge>
        {story.measurableImpact.trim() !== "" && <p className="text-sm text-success">{story.measurableImpact}</p>}
      </CardHeader>
      <CardContent className="space-y-3">
        <Tabs defaultValue="s60">
          <TabsList>
            {VERSIONS.map((v) => (
              <TabsTrigger key={v.key} value={v.key}>
                {v.tab}
              </TabsTrigger>
            ))}
          </TabsList>
          {VERSIONS.map((v) => (
            <TabsContent key={v.key} value={v.key} className="whitespace-pre-wrap text-sm">
              {story.versions[v.key].trim() === "" ? (
                <span className="text-muted-foreground">{v.empty}</span>
              ) : (
                story.versions[v.key]
              )}
            </TabsContent>
          ))}
        </Tabs>
        {(story.tags.length > 0 || story.technologies.length > 0) && (
          <div className="flex flex-wrap gap-1.5">
            {story.tags.map((t) => (
              <Badge key={`t-${t}`} variant="outline">
                {t}
              </Badge>
            ))}
            {story.technologies.map((t) => (
              <Badge key={`x-${t}`} variant="secondary">
                {t}
              </Badge>
            ))}
          </div>
        )}
        {story.followUpQuestions.length > 0 && (
          <BulletList title=" Likely follow-ups" items={story.followUpQuestions} />
        )}
        {story.redFlags.length > 0 && <BulletList title=" Red flags to avoid" items={story.redFlags} />}
        <div className="flex gap-2">
          <Button variant="outline" size="sm" onClick={onEdit}>
            <Icons.pencil /> Edit
          </Button>
          <Button variant="ghost" size="sm" onClick={onDelete}>
            <Icons.trash /> Delete
          </Button>
        </div>
      </CardContent>
    </Card>
  );
}

function BulletList({ title, items }: { title: string; items: readonly string[] }) {
  return (
    <div className="space-y-1 text-sm">
      <p className="font-medium">{title}</p>
      <ul className="list-disc space-y-0.5 pl-5">
        {items.map((item, i) => (
          <li key={`${String(i)}-${item}`}>{item}</li>
        ))}
      </ul>
    </div>
  );
}
