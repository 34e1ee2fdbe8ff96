// The JD Analyzer: analyse a pasted or uploaded job description, keep it, and match it
// against the active profile.

import { useLayoutEffect, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { extractJd, matchCvToJd } from "@/ai";
import { Icons } from "@/components/icons";
import { RequireProvider } from "@/components/require-provider";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { EmptyState } from "@/components/ui/empty-state";
import { Field } from "@/components/ui/field";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { PageHeader } from "@/components/ui/page-header";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { Textarea } from "@/components/ui/textarea";
import { parseDocument } from "@/cv/document";
import { getActiveProfile, repos } from "@/data/entity-repo";
import { QUERY_KEYS } from "@/data/query-keys";
import type { Jd, JdMatchRecord, Profile } from "@/data/schemas";
import { cn } from "@/lib/utils";
import { JdMatchCard } from "./jd-match-card";
import { buildJdRecord, buildMatchRecord, deleteJdWithMatches, putMatchOfLiveJd, type JdSource } from "./jd-records";
import { Section } from "./sections";

const UPLOAD_PREVIEW_CHARS = 4000;
const messageOr = (error: unknown, fallback: string) => (error instanceof Error ? error.message : fallback);

export function JdAnalyzerPage() {
  return (
    <div>
      <PageHeader
        title="JD Analyzer"
        description="Paste or upload a job description to extract requirements, score it against your CV, and surface likely questions, risks, and smart questions to ask."
      />
      <RequireProvider feature="JD Analyzer">
        <JdWorkspace />
      </RequireProvider>
    </div>
  );
}

function JdWorkspace() {
  const queryClient = useQueryClient();
  const jds = useQuery({ queryKey: QUERY_KEYS.jds, queryFn: () => repos.jds.list() });
  const matches = useQuery({ queryKey: QUERY_KEYS.jdMatches, queryFn: () => repos.jdMatches.list() });
  const active = useQuery({ queryKey: QUERY_KEYS.activeProfile, queryFn: getActiveProfile });
  const picker = useRef<HTMLInputElement>(null);
  const [text, setText] = useState("");
  const [company, setCompany] = useState("");
  const [source, setSource] = useState<JdSource>("paste");
  const [fileName, setFileName] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [analyzing, setAnalyzing] = useState(false);
  const [matching, setMatching] = useState(false);
  // The inputs as they are now, for an analysis that ends after the user went on typing.
  const inputs = useRef({ text, company, fileName, source });
  useLayoutEffect(() => {
    inputs.current = { text, company, fileName, source };
  });

  const matchList = matches.data ?? [];
  const selected = jds.data?.find((j) => j.id === selectedId) ?? null;
  const profile = active.data ?? null;

  async function chooseFile(file: File) {
    setError(null);
    try {
      const parsed = await parseDocument(file);
      setText(parsed.rawText);
      setFileName(file.name);
      setSource("file");
    } catch (e) {
      setError(messageOr(e, "Could not read that file."));
    }
  }

  async function analyze() {
    setAnalyzing(true);
    const analysed = { text, company, fileName, source };
    try {
      const trimmed = text.trim();
      if (trimmed === "") throw new Error("Add a job description first.");
      const extraction = await extractJd(trimmed);
      const { jd, searchText } = buildJdRecord(extraction, trimmed, company, source);
      await repos.jds.put(jd, { searchText });
      setError(null);
      setSelectedId(jd.id);
      // Only what still holds the analysed posting is cleared: one typed or pasted meanwhile stays.
      const now = inputs.current;
      const sameText = now.text === analysed.text;
      if (sameText) setText("");
      if (now.company === analysed.company) setCompany("");
      if (sameText && now.fileName === analysed.fileName && now.source === analysed.source) {
        setFileName(null);
        setSource("paste");
      }
      await queryClient.invalidateQueries({ queryKey: QUERY_KEYS.jds });
    } catch (e) {
      setError(messageOr(e, "Failed to analyze the job description."));
    } finally {
      setAnalyzing(false);
    }
  }

  async function match(jd: Jd, withProfile: Profile) {
    setMatching(true);
    try {
      const result = await matchCvToJd(withProfile, jd);
      const { record, searchText } = buildMatchRecord(result, withProfile, jd);
      if (!(await putMatchOfLiveJd(record, searchText))) return;
      setError(null);
      await queryClient.invalidateQueries({ queryKey: QUERY_KEYS.jdMatches });
    } catch (e) {
      setError(messageOr(e, "Failed to match your CV."));
    } finally {
      setMatching(false);
    }
  }

  async function remove(jd: Jd) {
    try {
      await deleteJdWithMatches(jd.id);
      setSelectedId((id) => (id === jd.id ? null : id));
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: QUERY_KEYS.jds }),
        queryClient.invalidateQueries({ queryKey: QUERY_KEYS.jdMatches }),
      ]);
    } catch (e) {
      setError(messageOr(e, "Failed to delete."));
    }
  }

  const matchOf = (jdId: string): JdMatchRecord | undefined => matchList.find((m) => m.jdId === jdId);
  const shownMatch = selected === null ? undefined : matchOf(selected.id);

  return (
    <div className="grid gap-6 lg:grid-cols-[1fr_320px]">
      <div className="min-w-0 space-y-6">
        <Card>
          <CardHeader>
            <CardTitle>New job description</CardTitle>
            <CardDescription>Paste the posting or upload a file (PDF, DOCX, TXT, MD).</CardDescription>
          </CardHeader>
          <CardContent className="space-y-4">
            <Tabs
              value={source === "file" ? "upload" : "paste"}
              onValueChange={(tab) => {
                setSource(tab === "upload" ? "file" : "paste");
              }}
            >
              <TabsList>
                <TabsTrigger value="paste">
                  <Icons.clipboardPaste /> Paste
                </TabsTrigger>
                <TabsTrigger value="upload">
                  <Icons.upload /> Upload
                </TabsTrigger>
              </TabsList>
              <TabsContent value="paste" className="space-y-1.5">
                <Label htmlFor="jd-text">Job description text</Label>
                <Textarea
                  id="jd-text"
                  className="min-h-48"
                  placeholder="Paste the full job description here…"
                  value={text}
                  onChange={(e) => {
                    setText(e.target.value);
                  }}
                />
              </TabsContent>
              <TabsContent value="upload" className="space-y-3">
                <input
                  ref={picker}
                  type="file"
                  className="hidden"
                  accept=".pdf,.docx,.doc,.txt,.md,.markdown"
                  data-testid="jd-file-input"
                  onChange={(e) => {
                    const file = e.target.files?.[0];
                    e.target.value = "";
                    if (file !== undefined) void chooseFile(file);
                  }}
                />
                <button
                  type="button"
                  className="flex w-full flex-col items-center gap-1 rounded-lg border border-dashed p-8 text-sm hover:bg-accent/40"
                  onClick={() => picker.current?.click()}
                >
                  <Icons.upload className="size-6 text-muted-foreground" />
                  <span className="font-medium">{fileName ?? "Click to choose a file"}</span>
                  <span className="text-xs text-muted-foreground">PDF, DOCX, TXT or Markdown</span>
                </button>
                {text !== "" && (
                  <>
                    <p className="text-sm text-muted-foreground">{`Loaded ${text.length.toLocaleString()} characters. Review below, then analyze.`}</p>
                    <pre
                      className="max-h-64 overflow-auto whitespace-pre-wrap rounded bg-muted p-3 text-xs"
                      data-slot="jd-upload-preview"
                    >
                      {text.slice(0, UPLOAD_PREVIEW_CHARS)}
                    </pre>
                  </>
                )}
              </TabsContent>
            </Tabs>
            <Field htmlFor="jd-company" label="Company name (optional)">
              <Input
                id="jd-company"
                placeholder="e.g. Acme Corp"
                value={company}
                onChange={(e) => {
                  setCompany(e.target.value);
                }}
              />
            </Field>
            {error !== null && (
              <div
                className="rounded-lg border border-destructive/50 bg-destructive/10 p-3 text-sm text-destructive"
                role="alert"
              >
                {error}
              </div>
            )}
            <Button disabled={analyzing || text.trim() === ""} onClick={() => void analyze()}>
              {analyzing ? (
                <>
                  <Icons.spinner className="animate-spin" /> Analyzing…
                </>
              ) : (
                <>
                  <Icons.sparkles /> Analyze
                </>
              )}
            </Button>
          </CardContent>
        </Card>

        {selected === null ? (
          <EmptyState
            title="No job description selected"
            description="Analyze a posting above, or pick a saved one from the list to view its breakdown and CV match."
          />
        ) : (
          <Breakdown
            jd={selected}
            match={shownMatch}
            profile={profile}
            matching={matching}
            onMatch={(p) => void match(selected, p)}
          />
        )}
      </div>

      <Card className="h-fit">
        <CardHeader>
          <CardTitle>Saved job descriptions</CardTitle>
          <CardDescription>
            {(jds.data?.length ?? 0) > 0 ? `${String(jds.data?.length ?? 0)} saved` : "Analyzed postings appear here."}
          </CardDescription>
        </CardHeader>
        <CardContent>
          {jds.isPending ? (
            <p className="text-sm text-muted-foreground">Loading…</p>
          ) : (jds.data ?? []).length === 0 ? (
            <EmptyState title="Nothing saved yet" description="Your analyzed job descriptions will be listed here." />
          ) : (
            <ul className="max-h-[60vh] space-y-2 overflow-y-auto" data-slot="saved-jds">
              {(jds.data ?? []).map((jd) => (
                <li key={jd.id} className="group relative">
                  <button
                    type="button"
                    data-selected={jd.id === selectedId ? "" : undefined}
                    className={cn(
                      "w-full space-y-1.5 rounded-lg border p-3 pr-10 text-left text-sm hover:bg-accent/40",
                      jd.id === selectedId && "border-primary bg-accent/30",
                    )}
                    onClick={() => {
                      setSelectedId(jd.id);
                    }}
                  >
                    <div className="line-clamp-2 font-medium">{jd.title}</div>
                    <div className="flex flex-wrap gap-1">
                      {jd.companyName !== "" && <Badge variant="outline">{jd.companyName}</Badge>}
                      {jd.seniority !== "" && <Badge variant="secondary">{jd.seniority}</Badge>}
                      {matchList.some((m) => m.jdId === jd.id) && (
                        <Badge variant="success">
                          <Icons.check /> matched
                        </Badge>
                      )}
                    </div>
                  </button>
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label={`Delete ${jd.title}`}
                    className="absolute top-2 right-2 opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
                    onClick={() => void remove(jd)}
                  >
                    <Icons.trash />
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </CardContent>
      </Card>
    </div>
  );
}

interface BreakdownProps {
  jd: Jd;
  match: JdMatchRecord | undefined;
  profile: Profile | null;
  matching: boolean;
  onMatch: (profile: Profile) => void;
}

function Breakdown({ jd, match, profile, matching, onMatch }: BreakdownProps) {
  const x = jd.extracted;
  return (
    <div className="space-y-6" data-slot="jd-breakdown">
      <Card>
        <CardHeader className="flex-row flex-wrap items-start justify-between gap-3">
          <div className="space-y-2">
            <CardTitle className="text-lg">{jd.title}</CardTitle>
            <div className="flex flex-wrap gap-1.5">
              {jd.companyName !== "" && <Badge variant="outline">{jd.companyName}</Badge>}
              {jd.seniority !== "" && <Badge variant="secondary">{jd.seniority}</Badge>}
              {x !== null && x.businessDomain !== "" && <Badge variant="secondary">{x.businessDomain}</Badge>}
            </div>
          </div>
          {profile !== null ? (
            <Button
              disabled={matching}
              onClick={() => {
                onMatch(profile);
              }}
            >
              {matching ? <Icons.spinner className="animate-spin" /> : <Icons.sparkles />}
              {match !== undefined ? "Re-match my CV" : "Match against my CV"}
            </Button>
          ) : (
            <Badge variant="warning">
              <Icons.alert /> No active profile
            </Badge>
          )}
        </CardHeader>
        {x !== null && (
          <CardContent className="grid gap-5 md:grid-cols-2">
            <Section title="Required skills" items={x.requiredSkills} as="badges" empty="None detected." />
            <Section title="Preferred skills" items={x.preferredSkills} as="badges" empty="None detected." />
            <Section title="Tools" items={x.tools} as="badges" empty="None detected." />
            <Section
              title="Leadership expectations"
              items={x.leadershipExpectations}
              as="badges"
              empty="None stated."
            />
            <Section title="Responsibilities" items={x.responsibilities} as="list" empty="Nothing here yet." />
            <Section title="Hidden expectations" items={x.hiddenExpectations} as="list" empty="None detected." />
            <Section title="Likely interview rounds" items={x.likelyRounds} as="list" empty="Not specified." />
            <Section title="Risk areas" items={x.riskAreas} as="list" empty="None flagged." />
            <Section
              title="Likely technical questions"
              items={x.likelyTechnicalQuestions}
              as="list"
              empty="None generated."
            />
            <Section
              title="Likely behavioral questions"
              items={x.likelyBehavioralQuestions}
              as="list"
              empty="None generated."
            />
            {x.hrSalaryTopics.length > 0 && (
              <Section title="HR / salary topics" items={x.hrSalaryTopics} as="badges" empty="" />
            )}
          </CardContent>
        )}
      </Card>
      {match !== undefined ? (
        <JdMatchCard match={match} jdTitle={jd.title} />
      ) : profile !== null ? (
        <EmptyState
          title="Not matched yet"
          description={`Match this role against ${profile.name === "" ? "your active profile" : profile.name} to score fit and surface tailored questions, risks, and CV improvements.`}
        />
      ) : (
        <EmptyState
          title="No active candidate profile"
          description="Create a profile in CV Intelligence first, then return here to compute a CV / JD match score."
        />
      )}
    </div>
  );
}
