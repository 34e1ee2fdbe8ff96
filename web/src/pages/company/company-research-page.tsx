// Company Research: one record per company with its website and notes, and a notes-based
// briefing from the model. Save, research and delete share one busy state.

import { useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { researchCompany } from "@/ai";
import { Icons } from "@/components/icons";
import { RequireProvider } from "@/components/require-provider";
import { Button } from "@/components/ui/button";
import { Card, CardContent } from "@/components/ui/card";
import { EmptyState } from "@/components/ui/empty-state";
import { Field } from "@/components/ui/field";
import { Input } from "@/components/ui/input";
import { PageHeader } from "@/components/ui/page-header";
import { Textarea } from "@/components/ui/textarea";
import { repos } from "@/data/entity-repo";
import { QUERY_KEYS } from "@/data/query-keys";
import type { Company } from "@/data/schemas";
import { cn } from "@/lib/utils";
import { CompanyBriefing, openUrl } from "./company-briefing";
import { blankCompany, companySearchText, hasResearch, normalizeUrl, researchFields } from "./company-record";

const COMPANIES = QUERY_KEYS.companies;

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message !== "" ? error.message : fallback;

export function CompanyResearchPage() {
  const queryClient = useQueryClient();
  const companies = useQuery({ queryKey: COMPANIES, queryFn: () => repos.companies.list() });
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [form, setFormState] = useState<Company>(blankCompany);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // The form as it is now, for a research result that arrives after edits.
  const formRef = useRef(form);
  const setForm = (next: Company | ((current: Company) => Company)) => {
    const value = typeof next === "function" ? next(formRef.current) : next;
    formRef.current = value;
    setFormState(value);
  };

  const select = (company: Company) => {
    setSelectedId(company.id);
    setForm(company);
    setError(null);
  };

  /** Refreshes the list and resolves with the stored record of `id`. */
  const refreshed = async (id: string): Promise<Company | undefined> => {
    await queryClient.invalidateQueries({ queryKey: COMPANIES });
    return queryClient.getQueryData<Company[]>(COMPANIES)?.find((c) => c.id === id);
  };

  const run = async (action: () => Promise<void>, fallback: string) => {
    setBusy(true);
    try {
      await action();
    } catch (e) {
      setError(messageOf(e, fallback));
    } finally {
      setBusy(false);
    }
  };

  const save = () =>
    run(async () => {
      const stored = await repos.companies.put(form, { searchText: companySearchText(form) });
      select((await refreshed(stored.id)) ?? stored);
    }, "Failed to save company.");

  const research = () =>
    run(async () => {
      const asked = formRef.current;
      const result = await researchCompany(asked.name.trim(), asked.notes.trim());
      // The list stays usable meanwhile: when the form has moved to another company (or a
      // new one), the result goes to the company it was asked for, as it was then.
      const stillShown = () => formRef.current.id === asked.id;
      const base = stillShown() ? formRef.current : asked;
      const record: Company = { ...base, ...researchFields(result) };
      const stored = await repos.companies.put(record, { searchText: companySearchText(record) });
      const fresh = (await refreshed(stored.id)) ?? stored;
      if (!stillShown()) return;
      setForm((current) => ({ ...current, ...researchFields(fresh) }));
      setSelectedId(stored.id);
      setError(null);
    }, "Research failed. Try again.");

  const remove = () =>
    run(async () => {
      if (selectedId === null) return;
      await repos.companies.remove(selectedId);
      await queryClient.invalidateQueries({ queryKey: COMPANIES });
      setSelectedId(null);
      setForm(blankCompany());
      setError(null);
    }, "Failed to delete.");

  const nameBlank = form.name.trim() === "";
  const website = normalizeUrl(form.website);
  const list = companies.data ?? [];

  return (
    <div>
      <PageHeader
        title="Company Research"
        description="Capture what you know about a company, then generate notes-based talking points and smart questions for your interview. Research is grounded in your notes — no live web yet."
        actions={
          <Button
            onClick={() => {
              setSelectedId(null);
              setForm(blankCompany());
              setError(null);
            }}
          >
            <Icons.plus />
            New company
          </Button>
        }
      />
      <div className="grid gap-6 lg:grid-cols-[18rem_1fr]">
        <Card className="gap-2 py-3">
          <CardContent className="space-y-1 px-2">
            {companies.isPending ? (
              <p className="p-2 text-sm text-muted-foreground">Loading…</p>
            ) : list.length === 0 ? (
              <p className="p-2 text-sm text-muted-foreground">No companies yet. Add one to get started.</p>
            ) : (
              list.map((company) => (
                <button
                  key={company.id}
                  type="button"
                  aria-current={company.id === selectedId ? "true" : undefined}
                  // Only the company the form shows is highlighted: the pointer resting on
                  // another (where it was left before a reload) gives a fainter shade.
                  className={cn(
                    "flex w-full items-center justify-between gap-2 rounded-md px-3 py-2 text-left text-sm",
                    company.id === selectedId ? "bg-accent font-medium ring-1 ring-primary/40" : "hover:bg-muted/60",
                  )}
                  onClick={() => {
                    select(company);
                  }}
                >
                  <span className="truncate">{company.name === "" ? "Untitled" : company.name}</span>
                  {hasResearch(company) && (
                    <span role="img" aria-label="Researched" className="text-success [&_svg]:size-4">
                      <Icons.checkCircle />
                    </span>
                  )}
                </button>
              ))
            )}
          </CardContent>
        </Card>
        {companies.isError ? (
          <EmptyState
            title="Could not load companies"
            description={messageOf(companies.error, "An unexpected error occurred.")}
            action={
              <Button variant="outline" onClick={() => void companies.refetch()}>
                Retry
              </Button>
            }
          />
        ) : (
          <div className="space-y-4">
            <Card>
              <CardContent className="space-y-4">
                <Field htmlFor="company-name" label="Company name">
                  <Input
                    id="company-name"
                    placeholder="e.g. Acme Corp"
                    value={form.name}
                    onChange={(e) => {
                      const name = e.target.value;
                      setForm((f) => ({ ...f, name }));
                    }}
                  />
                </Field>
                <Field htmlFor="company-website" label="Website">
                  <div className="flex gap-2">
                    <Input
                      id="company-website"
                      placeholder="https://acme.example.com"
                      value={form.website}
                      onChange={(e) => {
                        const value = e.target.value;
                        setForm((f) => ({ ...f, website: value }));
                      }}
                    />
                    <Button
                      variant="outline"
                      size="icon"
                      title="Open website"
                      aria-label="Open website"
                      disabled={website === ""}
                      onClick={() => {
                        openUrl(website);
                      }}
                    >
                      <Icons.externalLink />
                    </Button>
                  </div>
                </Field>
                <Field htmlFor="company-notes" label="Notes">
                  <Textarea
                    id="company-notes"
                    rows={6}
                    placeholder="What you know: products, recent funding, the team, why you're interested, anything from the recruiter…"
                    value={form.notes}
                    onChange={(e) => {
                      const notes = e.target.value;
                      setForm((f) => ({ ...f, notes }));
                    }}
                  />
                  <p className="text-xs text-muted-foreground">
                    Research is generated from these notes. The more context you add, the sharper the talking points.
                  </p>
                </Field>
                {error !== null && <p className="text-sm text-destructive">{error}</p>}
                <div className="flex flex-wrap gap-2">
                  <Button variant="outline" disabled={busy || nameBlank} onClick={() => void save()}>
                    {selectedId === null ? "Save company" : "Save changes"}
                  </Button>
                  <RequireProvider feature="Company research">
                    <Button disabled={busy || nameBlank} onClick={() => void research()}>
                      {busy && <Icons.spinner className="animate-spin" />}
                      {hasResearch(form) ? "Re-run research" : "Research"}
                    </Button>
                  </RequireProvider>
                  {selectedId !== null && (
                    <Button variant="destructive" disabled={busy} onClick={() => void remove()}>
                      <Icons.trash />
                      Delete
                    </Button>
                  )}
                </div>
              </CardContent>
            </Card>
            <CompanyBriefing company={form} />
          </div>
        )}
      </div>
    </div>
  );
}
