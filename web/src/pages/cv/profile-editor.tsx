// The editor of the active profile: its working copy (use-profile-working-copy) edited across
// three tabs, saved with only the changed evidence re-embedded, and re-embedded through Reindex.

import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { EmptyState } from "@/components/ui/empty-state";
import { Field } from "@/components/ui/field";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { Textarea } from "@/components/ui/textarea";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import type { EvidenceItem, Profile, Skill } from "@/data/schemas";
import { clamp, newId } from "@/lib/utils";
import { selectCvImporting, useLiveActivityStore } from "@/stores/live-activity-store";
import { TagListInput } from "./tag-list-input";
import { useProfileWorkingCopy } from "./use-profile-working-copy";

/** A number field's value: not a number or negative gives 0. */
function nonNegative(value: string): number {
  const n = Number(value);
  return value.trim() === "" || !Number.isFinite(n) ? 0 : Math.max(0, n);
}

export const SAVE_WAITS_FOR_IMPORT =
  "A CV import is on its way — Save is held until it ends: the imported CV then becomes the active profile shown here. Cancel the import to save these changes.";

export function ProfileEditor({ profile }: { profile: Profile }) {
  const { working, edit, reset, dirty, embedded, saved, saving, reindexing, reindexCount, error, save, reindex } =
    useProfileWorkingCopy(profile);
  // An import on its way makes its own profile the active one; Save waits for it.
  const importing = useLiveActivityStore(selectCvImporting);
  const setSkill = (index: number, change: Partial<Skill>) => {
    edit((p) => ({ ...p, skills: p.skills.map((s, i) => (i === index ? { ...s, ...change } : s)) }));
  };
  const setItem = (id: string, change: Partial<EvidenceItem>) => {
    edit((p) => ({ ...p, evidence: p.evidence.map((e) => (e.id === id ? { ...e, ...change } : e)) }));
  };
  const addEvidence = () => {
    edit((p) => ({
      ...p,
      evidence: [
        {
          id: newId(),
          kind: "achievement",
          text: "",
          tags: [],
          company: "",
          timeRange: "",
          metricValue: "",
          confidence: 0.6,
        },
        ...p.evidence,
      ],
    }));
  };
  const addSkill = () => {
    edit((p) => ({ ...p, skills: [...p.skills, { name: "", category: "technical", level: 3, years: 0 }] }));
  };

  return (
    <div className="space-y-4" data-slot="profile-editor">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div>
          <h2 className="text-lg font-semibold">Candidate Profile</h2>
          <p className="text-sm text-muted-foreground">
            Your structured, editable source of truth. Every saved evidence item is embedded for evidence-grounded
            answers across the app.
          </p>
        </div>
        <div className="flex gap-2">
          {dirty && (
            <Button variant="ghost" onClick={reset}>
              <Icons.reset /> Reset
            </Button>
          )}
          <Tooltip>
            <TooltipTrigger asChild>
              <span tabIndex={dirty ? 0 : -1}>
                <Button variant="outline" disabled={reindexing || dirty} onClick={() => void reindex()}>
                  <Icons.refresh className={reindexing ? "animate-spin" : undefined} /> Reindex
                </Button>
              </span>
            </TooltipTrigger>
            <TooltipContent>{dirty ? "Save your changes first" : "Re-embed all evidence + stories"}</TooltipContent>
          </Tooltip>
          <Button disabled={!dirty || saving || importing} onClick={() => void save()}>
            {saving ? <Icons.spinner className="animate-spin" /> : saved ? <Icons.check /> : <Icons.save />}
            {saved ? "Saved" : "Save"}
          </Button>
        </div>
      </div>
      {reindexCount !== null && (
        <p className="text-sm text-success">
          <Icons.checkCircle className="mr-1 inline size-4" />
          {` Reindexed ${String(reindexCount)} item${reindexCount === 1 ? "" : "s"} into the vector store.`}
        </p>
      )}
      {dirty && importing && <p className="text-sm text-muted-foreground">{SAVE_WAITS_FOR_IMPORT}</p>}
      {error !== null && <p className="text-sm text-destructive">{error}</p>}

      <Tabs defaultValue="overview">
        <TabsList>
          <TabsTrigger value="overview">Overview</TabsTrigger>
          <TabsTrigger value="skills">{`Skills (${String(working.skills.length)})`}</TabsTrigger>
          <TabsTrigger value="evidence">{`Evidence (${String(working.evidence.length)})`}</TabsTrigger>
        </TabsList>

        <TabsContent value="overview" className="space-y-4">
          <Card>
            <CardHeader>
              <CardTitle>Identity</CardTitle>
            </CardHeader>
            <CardContent className="grid gap-3 sm:grid-cols-2">
              <Field htmlFor="pf-name" label="Full name">
                <Input
                  id="pf-name"
                  placeholder="Jane Doe"
                  value={working.name}
                  onChange={(e) => {
                    edit((p) => ({ ...p, name: e.target.value }));
                  }}
                />
              </Field>
              <Field htmlFor="pf-title" label="Headline / title">
                <Input
                  id="pf-title"
                  placeholder="Senior Backend Engineer"
                  value={working.title}
                  onChange={(e) => {
                    edit((p) => ({ ...p, title: e.target.value }));
                  }}
                />
              </Field>
              <Field htmlFor="pf-location" label="Location">
                <Input
                  id="pf-location"
                  placeholder="Berlin, Germany"
                  value={working.location}
                  onChange={(e) => {
                    edit((p) => ({ ...p, location: e.target.value }));
                  }}
                />
              </Field>
              <Field htmlFor="pf-years" label="Years of experience">
                <Input
                  id="pf-years"
                  type="number"
                  min={0}
                  step={0.5}
                  value={working.yearsExperience}
                  onChange={(e) => {
                    edit((p) => ({ ...p, yearsExperience: nonNegative(e.target.value) }));
                  }}
                />
              </Field>
              <Field htmlFor="pf-summary" label="Professional summary" className="sm:col-span-2">
                <Textarea
                  id="pf-summary"
                  placeholder="A short, recruiter-facing summary of who you are and your strongest signal."
                  value={working.summary}
                  onChange={(e) => {
                    edit((p) => ({ ...p, summary: e.target.value }));
                  }}
                />
              </Field>
            </CardContent>
          </Card>
          <div className="grid gap-4 md:grid-cols-2">
            <Card>
              <CardHeader>
                <CardTitle>Highlights</CardTitle>
                <CardDescription>Your strongest, most quotable selling points.</CardDescription>
              </CardHeader>
              <CardContent>
                <TagListInput
                  values={working.highlights}
                  onChange={(highlights) => {
                    edit((p) => ({ ...p, highlights }));
                  }}
                  placeholder="Add a highlight and press Enter"
                  emptyHint="No highlights yet — add a few headline achievements."
                />
              </CardContent>
            </Card>
            <Card>
              <CardHeader>
                <CardTitle>Weak / unclear areas</CardTitle>
                <CardDescription>Gaps to prepare for — used by the Weakness Shield.</CardDescription>
              </CardHeader>
              <CardContent>
                <TagListInput
                  values={working.weakAreas}
                  onChange={(weakAreas) => {
                    edit((p) => ({ ...p, weakAreas }));
                  }}
                  placeholder="Add a weak area and press Enter"
                  emptyHint="No weak areas flagged."
                />
              </CardContent>
            </Card>
          </div>
        </TabsContent>

        <TabsContent value="skills">
          <Card>
            <CardHeader className="flex-row items-start justify-between">
              <div className="space-y-1.5">
                <CardTitle>Skill map</CardTitle>
                <CardDescription>Name, category, self-rated level (0–5) and years.</CardDescription>
              </div>
              <Button variant="outline" size="sm" onClick={addSkill}>
                <Icons.plus /> Add skill
              </Button>
            </CardHeader>
            <CardContent>
              {working.skills.length === 0 ? (
                <EmptyState
                  title="No skills yet"
                  description="Add the technologies and competencies you want to be matched against."
                  action={<Button onClick={addSkill}>Add your first skill</Button>}
                />
              ) : (
                <table className="w-full text-sm">
                  <thead className="text-left text-muted-foreground">
                    <tr>
                      <th className="py-1 font-medium">Skill</th>
                      <th className="py-1 font-medium">Category</th>
                      <th className="py-1 font-medium">Level</th>
                      <th className="py-1 font-medium">Years</th>
                      <th />
                    </tr>
                  </thead>
                  <tbody>
                    {working.skills.map((skill, index) => (
                      // Skills have no id; their position is their identity while editing.
                      <tr key={index} data-slot="skill-row">
                        <td className="py-1 pr-2">
                          <Input
                            placeholder="e.g. PostgreSQL"
                            value={skill.name}
                            onChange={(e) => {
                              setSkill(index, { name: e.target.value });
                            }}
                          />
                        </td>
                        <td className="py-1 pr-2">
                          <Input
                            placeholder="technical"
                            value={skill.category}
                            onChange={(e) => {
                              setSkill(index, { category: e.target.value });
                            }}
                          />
                        </td>
                        <td className="py-1 pr-2">
                          <div className="flex gap-1">
                            {[1, 2, 3, 4, 5].map((k) => (
                              <button
                                key={k}
                                type="button"
                                aria-label={`Set level ${String(k)}`}
                                data-filled={k <= skill.level ? "" : undefined}
                                className={`size-3 rounded-full border ${k <= skill.level ? "bg-primary" : "bg-transparent"}`}
                                onClick={() => {
                                  setSkill(index, { level: clamp(k, 0, 5) });
                                }}
                              />
                            ))}
                          </div>
                        </td>
                        <td className="w-24 py-1 pr-2">
                          <Input
                            type="number"
                            min={0}
                            step={0.5}
                            value={skill.years}
                            onChange={(e) => {
                              setSkill(index, { years: nonNegative(e.target.value) });
                            }}
                          />
                        </td>
                        <td className="py-1">
                          <Button
                            variant="ghost"
                            size="icon"
                            aria-label={`Remove ${skill.name === "" ? "skill" : skill.name}`}
                            onClick={() => {
                              edit((p) => ({ ...p, skills: p.skills.filter((_, i) => i !== index) }));
                            }}
                          >
                            <Icons.trash />
                          </Button>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
            </CardContent>
          </Card>
        </TabsContent>

        <TabsContent value="evidence">
          <Card>
            <CardHeader className="flex-row items-start justify-between">
              <div className="space-y-1.5">
                <CardTitle>Evidence database</CardTitle>
                <CardDescription>
                  Concrete, metric-backed proof. Each item is embedded so the Answer Engine can cite it — never
                  fabricated.
                </CardDescription>
              </div>
              <Button variant="outline" size="sm" onClick={addEvidence}>
                <Icons.plus /> Add evidence
              </Button>
            </CardHeader>
            <CardContent className="space-y-3">
              {working.evidence.length === 0 ? (
                <EmptyState
                  title="No evidence yet"
                  description="Add achievements with real metrics. These power evidence-grounded interview answers."
                  action={<Button onClick={addEvidence}>Add evidence</Button>}
                />
              ) : (
                working.evidence.map((item) => (
                  <EvidenceItemEditor
                    key={item.id}
                    item={item}
                    willReembed={item.text.trim() !== "" && item.text.trim() !== embedded.get(item.id)}
                    onChange={(change) => {
                      setItem(item.id, change);
                    }}
                    onDelete={() => {
                      edit((p) => ({ ...p, evidence: p.evidence.filter((e) => e.id !== item.id) }));
                    }}
                  />
                ))
              )}
            </CardContent>
          </Card>
        </TabsContent>
      </Tabs>
    </div>
  );
}

interface EvidenceItemEditorProps {
  item: EvidenceItem;
  willReembed: boolean;
  onChange: (change: Partial<EvidenceItem>) => void;
  onDelete: () => void;
}

function EvidenceItemEditor({ item, willReembed, onChange, onDelete }: EvidenceItemEditorProps) {
  const percent = Math.round(clamp(item.confidence, 0, 1) * 100);
  return (
    <div className="space-y-3 rounded-lg border p-4" data-slot="evidence-item">
      <div className="flex flex-wrap items-center gap-1.5">
        <Badge variant="secondary">{item.kind === "" ? "achievement" : item.kind}</Badge>
        {item.company !== "" && <Badge variant="outline">{item.company}</Badge>}
        {item.metricValue !== "" && <Badge variant="success">{item.metricValue}</Badge>}
        {willReembed && <Badge variant="warning">will re-embed</Badge>}
        <Button variant="ghost" size="icon" className="ml-auto" aria-label="Delete evidence" onClick={onDelete}>
          <Icons.trash />
        </Button>
      </div>
      <Textarea
        aria-label="Evidence text"
        placeholder="e.g. Cut p95 API latency from 800ms to 120ms by adding read replicas and query caching."
        value={item.text}
        onChange={(e) => {
          onChange({ text: e.target.value });
        }}
      />
      <div className="grid gap-2 sm:grid-cols-3">
        <Input
          aria-label="Company"
          placeholder="Acme Inc."
          value={item.company}
          onChange={(e) => {
            onChange({ company: e.target.value });
          }}
        />
        <Input
          aria-label="Time range"
          placeholder="2022–2024"
          value={item.timeRange}
          onChange={(e) => {
            onChange({ timeRange: e.target.value });
          }}
        />
        <Input
          aria-label="Metric"
          placeholder="-85% latency"
          value={item.metricValue}
          onChange={(e) => {
            onChange({ metricValue: e.target.value });
          }}
        />
      </div>
      <div className="space-y-1.5">
        <Label>Tags</Label>
        <TagListInput
          values={item.tags}
          onChange={(tags) => {
            onChange({ tags });
          }}
          placeholder="Add a tag and press Enter"
        />
      </div>
      <div className="flex items-center gap-3">
        <Label htmlFor={`conf-${item.id}`}>Confidence</Label>
        <input
          id={`conf-${item.id}`}
          type="range"
          min={0}
          max={100}
          value={percent}
          className="flex-1"
          onChange={(e) => {
            onChange({ confidence: clamp(Number(e.target.value) / 100, 0, 1) });
          }}
        />
        <span className="w-10 text-right text-sm tabular-nums">{`${String(percent)}%`}</span>
      </div>
    </div>
  );
}
