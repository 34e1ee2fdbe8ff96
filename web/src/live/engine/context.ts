// Preparing a live session: the texts the transcription path reads (terminology prompt and echo
// names), the role summary answers are framed by, and the retrieval index of the chosen profile.
// Storage and AI calls are injected so this runs without a page.

import type { EvidenceRecord, Jd, JdExtraction, Profile, Story } from "@/data/schemas";

/** What a prepared session passes to every live answer. */
export interface SessionContext {
  profileId: string | null;
  jdId: string | null;
  roleContext: string;
  instruction: string;
  threshold: number;
  language: string;
}

interface PutOptions {
  parentId?: string;
  searchText?: string;
  embedding?: number[];
}

interface Repo<T> {
  get(id: string): Promise<T | null>;
  list(parentId?: string): Promise<T[]>;
  put(item: T, options?: PutOptions): Promise<unknown>;
}

export interface ContextDeps {
  repos: {
    profiles: Repo<Profile>;
    jds: Repo<Jd>;
    evidence: Repo<EvidenceRecord>;
    stories: Repo<Story>;
  };
  embedTexts(texts: string[]): Promise<number[][]>;
  embedText(text: string): Promise<number[]>;
  extractJd(text: string): Promise<JdExtraction>;
  newId(): string;
}

const CAP = 700;
const TERM_MAX = 40;

function collector() {
  const seen = new Set<string>();
  const terms: string[] = [];
  const add = (raw: string | null | undefined) => {
    const term = (raw ?? "").trim();
    if (!term || term.length > TERM_MAX) return;
    const key = term.toLowerCase();
    if (seen.has(key)) return;
    seen.add(key);
    terms.push(term);
  };
  return { add, terms };
}

export function buildTerminologyPrompt(profile: Profile | null, jd: Jd | null): string {
  const { add, terms } = collector();
  if (profile) {
    add(profile.name);
    for (const skill of profile.skills.slice(0, 24)) add(skill.name);
    for (const item of profile.evidence.slice(0, 30)) add(item.company);
  }
  if (jd) {
    add(jd.companyName);
    const x = jd.extracted;
    if (x) {
      for (const s of x.requiredSkills.slice(0, 16)) add(s);
      for (const s of x.preferredSkills.slice(0, 10)) add(s);
      add(x.businessDomain);
    }
  }
  if (terms.length === 0) return "";
  return `Terminology: ${terms.join(", ")}`.slice(0, CAP);
}

export function buildEchoNames(profile: Profile | null, jd: Jd | null): string {
  const { add, terms } = collector();
  add(profile?.name);
  add(profile?.title);
  add(jd?.title);
  add(jd?.extracted?.roleTitle);
  add(jd?.companyName);
  for (const item of profile?.evidence.slice(0, 30) ?? []) add(item.company);
  return terms.join(", ").slice(0, CAP);
}

export function summarizeJdForRole(jd: Jd | null): string {
  if (!jd) return "";
  const x = jd.extracted;
  const role = jd.title !== "" ? jd.title : (x?.roleTitle ?? "");
  const seniority = jd.seniority !== "" ? jd.seniority : (x?.seniority ?? "");
  const lines: string[] = [];
  if (role) lines.push(`Role: ${role}${seniority ? ` (${seniority})` : ""}`);
  if (jd.companyName) lines.push(`Company: ${jd.companyName}`);
  const required = x?.requiredSkills.slice(0, 12) ?? [];
  if (required.length) lines.push(`Required skills: ${required.join(", ")}`);
  const preferred = x?.preferredSkills.slice(0, 8) ?? [];
  if (preferred.length) lines.push(`Preferred skills: ${preferred.join(", ")}`);
  const duties = x?.responsibilities.slice(0, 6) ?? [];
  if (duties.length) lines.push(`Responsibilities: ${duties.join("; ")}`);
  if (x?.businessDomain) lines.push(`Domain: ${x.businessDomain}`);
  if (lines.length) return lines.join("\n");
  return jd.rawText.trim().slice(0, 1200);
}

/** Stores a pasted job description now; its extraction refines the record in the background. */
export async function savePastedJd(deps: ContextDeps, text: string): Promise<Jd> {
  const firstLine = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => l !== "");
  const title = (firstLine ?? "Pasted JD").slice(0, 80);
  const record: Jd = {
    id: deps.newId(),
    title,
    companyName: "",
    seniority: "",
    rawText: text,
    source: "paste",
    extracted: null,
  };
  await deps.repos.jds.put(record);
  void deps
    .extractJd(text)
    .then((x) =>
      deps.repos.jds.put({ ...record, title: x.roleTitle || title, seniority: x.seniority || "", extracted: x }),
    )
    .catch(() => undefined);
  return record;
}

/** Embeds only the evidence and stories of the profile that have no index record yet. */
export async function indexProfileForLive(deps: ContextDeps, profileId: string): Promise<number> {
  const profile = await deps.repos.profiles.get(profileId);
  if (!profile) return 0;
  let count = 0;
  try {
    const indexed = new Set((await deps.repos.evidence.list(profileId)).map((r) => r.id));
    const missing = profile.evidence.filter((e) => !indexed.has(e.id) && e.text.trim() !== "");
    if (missing.length > 0) {
      const vectors = await deps.embedTexts(missing.map((e) => e.text.trim()));
      const written = await Promise.all(
        missing.map(async (item, i) => {
          const vector = vectors[i];
          if (!vector || vector.length === 0) return 0;
          try {
            await deps.repos.evidence.put(
              { ...item, profileId },
              { parentId: profileId, searchText: item.text.trim(), embedding: vector },
            );
            return 1;
          } catch {
            return 0;
          }
        }),
      );
      count += written.reduce<number>((a, b) => a + b, 0);
    }
  } catch {
    // An embedding failure leaves the evidence for the next start.
  }
  try {
    const indexed = new Set((await deps.repos.stories.list(profileId)).map((s) => s.id));
    const candidates = (await deps.repos.stories.list()).filter((s) => s.profileId === profileId && !indexed.has(s.id));
    for (const story of candidates) {
      const text = [story.title, story.situation, story.action, story.result, story.measurableImpact]
        .filter((t) => t !== "")
        .join(" ")
        .trim();
      if (!text) continue;
      try {
        const vector = await deps.embedText(text);
        if (vector.length === 0) continue;
        await deps.repos.stories.put(story, { parentId: profileId, searchText: text, embedding: vector });
        count++;
      } catch {
        // A failed story is skipped; the others still go in.
      }
    }
  } catch {
    // Listing failed: the count so far stands.
  }
  return count;
}
