// New Interview: the goal of the next live interview (role, resume, JD, company notes), stored
// as a "goal" record before going to the live page.

import { useState, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate } from "react-router";
import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button, buttonVariants } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Input } from "@/components/ui/input";
import { PageHeader } from "@/components/ui/page-header";
import { Separator } from "@/components/ui/separator";
import { Textarea } from "@/components/ui/textarea";
import { ROUTES } from "@/config/constants";
import { getActiveProfile, goalRepo, repos } from "@/data/entity-repo";
import { QUERY_KEYS } from "@/data/query-keys";
import type { Jd, Profile } from "@/data/schemas";
import { cn, newId, nowIso } from "@/lib/utils";
import { useSettingsStore } from "@/stores/settings-store";

const plural = (n: number, word: string) => `${String(n)} ${word}${n === 1 ? "" : "s"}`;

function GoalProfileSummary({ profile }: { profile: Profile }) {
  return (
    <div className="flex items-start gap-3">
      <span className="mt-0.5 text-success [&_svg]:size-5">
        <Icons.checkCircle />
      </span>
      <div className="space-y-1">
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium">{profile.name === "" ? "Active profile" : profile.name}</span>
          {profile.title !== "" && <Badge variant="secondary">{profile.title}</Badge>}
        </div>
        <p className="text-sm text-muted-foreground">
          {plural(profile.evidence.length, "evidence item")} · {plural(profile.skills.length, "skill")} grounding your
          answers.
        </p>
      </div>
    </div>
  );
}

/** One line per missing piece, in a fixed order; or the all-set line. */
export function readinessHints(hasResume: boolean, hasJd: boolean, providerReady: boolean): string[] {
  const hints = [
    hasResume ? null : "Attach a resume for grounded answers.",
    hasJd ? null : "Paste the JD for sharper, role-specific cues.",
    providerReady ? null : "Connect an AI provider in Settings to generate live answers.",
  ].filter((h): h is string => h !== null);
  return hints.length > 0 ? hints : ["You are fully set up — answers will be grounded and role-specific."];
}

function GoalReadinessHints(props: { hasResume: boolean; hasJd: boolean; providerReady: boolean }) {
  return (
    <ul className="space-y-1 text-sm text-muted-foreground">
      {readinessHints(props.hasResume, props.hasJd, props.providerReady).map((hint) => (
        <li key={hint}>{hint}</li>
      ))}
    </ul>
  );
}

function Section({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <Card>
      <CardHeader>
        <CardTitle>{title}</CardTitle>
        <CardDescription>{description}</CardDescription>
      </CardHeader>
      <CardContent className="space-y-3">{children}</CardContent>
    </Card>
  );
}

const jdLabel = (jd: Jd) => (jd.title !== "" ? jd.title : jd.companyName !== "" ? jd.companyName : "Untitled JD");

export function NewInterviewPage() {
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const profile = useQuery({ queryKey: QUERY_KEYS.activeProfile, queryFn: getActiveProfile });
  const jds = useQuery({ queryKey: QUERY_KEYS.jds, queryFn: () => repos.jds.list() });
  const provider = useSettingsStore((s) => s.provider);
  const modelChat = useSettingsStore((s) => s.modelChat);
  const reasoningEffort = useSettingsStore((s) => s.reasoningEffort);
  const providerReady = useSettingsStore((s) => s.providerReady);
  const [role, setRole] = useState("");
  const [selectedJdId, setSelectedJdId] = useState<string | null>(null);
  const [pasted, setPasted] = useState("");
  const [notes, setNotes] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const activeProfile = profile.data ?? null;
  const selectedJd = (jds.data ?? []).find((jd) => jd.id === selectedJdId) ?? null;
  const hasResume = activeProfile !== null;
  const hasJd = selectedJd !== null || pasted.trim() !== "";
  const roleBlank = role.trim() === "";

  const start = async () => {
    setError(null);
    setSaving(true);
    try {
      let jdId = selectedJd?.id ?? null;
      const text = pasted.trim();
      if (selectedJd === null && text !== "") {
        const jd = await repos.jds.put(
          {
            id: newId(),
            title: role.trim(),
            companyName: "",
            seniority: "",
            rawText: text,
            source: "paste",
            extracted: null,
          },
          { searchText: text },
        );
        jdId = jd.id;
      }
      await goalRepo.put({
        id: newId(),
        role: role.trim(),
        profileId: activeProfile?.id ?? null,
        jdId,
        companyNotes: notes.trim(),
        createdAt: nowIso(),
      });
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: QUERY_KEYS.goals }),
        queryClient.invalidateQueries({ queryKey: QUERY_KEYS.jds }),
      ]);
      void navigate(ROUTES.live);
    } catch (e) {
      setError(e instanceof Error && e.message !== "" ? e.message : "Could not start the interview.");
    } finally {
      setSaving(false);
    }
  };

  return (
    <div>
      <PageHeader
        title="New Interview"
        description="Set your goal once. Name the role, ground answers in your resume, attach the job description, and jump into a live, consent-based interview assistant."
      />
      <div className="grid gap-6 lg:grid-cols-3">
        <div className="space-y-6 lg:col-span-2">
          <Section title="Role" description="What position are you interviewing for?">
            <Input
              aria-label="Role or title"
              placeholder="e.g. Senior Backend Engineer"
              value={role}
              onChange={(e) => {
                setRole(e.target.value);
              }}
            />
          </Section>
          <Section
            title="Primary resume"
            description="The active profile used to ground every answer in real evidence."
          >
            {profile.isPending ? (
              <div className="flex items-center gap-2 text-sm text-muted-foreground">
                <Icons.spinner className="size-4 animate-spin" /> Loading profile…
              </div>
            ) : activeProfile !== null ? (
              <GoalProfileSummary profile={activeProfile} />
            ) : (
              <div className="space-y-2">
                <div className="font-medium">No resume yet</div>
                <p className="text-sm text-muted-foreground">
                  Upload a CV so the assistant answers with your actual experience — not generic filler.
                </p>
                <Link to={ROUTES.cv} className={buttonVariants({ variant: "outline", size: "sm" })}>
                  Upload CV
                </Link>
              </div>
            )}
          </Section>
          <Section title="Job description" description="Paste the JD, or reuse one you already analyzed.">
            {(jds.data ?? []).length > 0 && (
              <div className="space-y-2">
                <div className="text-xs font-medium text-muted-foreground">Saved JDs</div>
                <div className="flex flex-wrap gap-2">
                  {(jds.data ?? []).map((jd) => (
                    <Button
                      key={jd.id}
                      size="sm"
                      variant={jd.id === selectedJdId ? "default" : "outline"}
                      aria-pressed={jd.id === selectedJdId}
                      onClick={() => {
                        if (jd.id === selectedJdId) {
                          setSelectedJdId(null);
                        } else {
                          setSelectedJdId(jd.id);
                          setPasted("");
                        }
                      }}
                    >
                      {jdLabel(jd)}
                    </Button>
                  ))}
                </div>
              </div>
            )}
            {selectedJd !== null ? (
              <div className="space-y-1 rounded-lg border p-3">
                <div className="flex items-center justify-between gap-2">
                  <span className="font-medium">{selectedJd.title === "" ? "Selected JD" : selectedJd.title}</span>
                  <Button
                    size="sm"
                    variant="ghost"
                    onClick={() => {
                      setSelectedJdId(null);
                    }}
                  >
                    Change
                  </Button>
                </div>
                <p className="line-clamp-2 text-sm text-muted-foreground">
                  {selectedJd.rawText === "" ? "No text captured." : selectedJd.rawText.slice(0, 140)}
                </p>
              </div>
            ) : (
              <Textarea
                aria-label="Job description text"
                rows={6}
                placeholder="Paste the job description here…"
                value={pasted}
                onChange={(e) => {
                  setPasted(e.target.value);
                }}
              />
            )}
          </Section>
          <Section title="Company notes" description="Anything you know about the company, team, or interviewer.">
            <Textarea
              aria-label="Company notes"
              rows={4}
              placeholder="Recent funding, products, the hiring manager, why you're interested…"
              value={notes}
              onChange={(e) => {
                setNotes(e.target.value);
              }}
            />
          </Section>
        </div>
        <Card className="h-fit">
          <CardContent className="space-y-4">
            <div className="text-sm font-medium">Setup</div>
            <div className="flex flex-wrap gap-2">
              {providerReady ? (
                <Badge variant="success">
                  {provider} · {modelChat}
                </Badge>
              ) : (
                <Badge variant="warning">No provider</Badge>
              )}
              {providerReady && reasoningEffort !== "default" && (
                <Badge variant="outline">reasoning: {reasoningEffort}</Badge>
              )}
              <Badge variant={hasResume ? "success" : "outline"}>{hasResume ? "Resume attached" : "No resume"}</Badge>
              <Badge variant={hasJd ? "success" : "outline"}>{hasJd ? "JD set" : "No JD"}</Badge>
            </div>
            <GoalReadinessHints hasResume={hasResume} hasJd={hasJd} providerReady={providerReady} />
            {error !== null && (
              <div className="rounded-md border border-destructive/40 bg-destructive/10 p-2 text-sm text-destructive">
                {error}
              </div>
            )}
            <Separator />
            <p className="text-xs text-muted-foreground">
              The interview is consent-based and visible — never hidden from your interviewer.
            </p>
            <span
              title={roleBlank ? "Name the role first" : undefined}
              className={cn("block", roleBlank && "cursor-not-allowed")}
            >
              <Button className="w-full" disabled={roleBlank || saving} onClick={() => void start()}>
                {saving && <Icons.spinner className="animate-spin" />}
                Start live interview
              </Button>
            </span>
          </CardContent>
        </Card>
      </div>
    </div>
  );
}
