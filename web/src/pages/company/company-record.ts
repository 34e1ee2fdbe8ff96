// A company record as the research page edits it: blank form, researched or not, search text,
// and the web addresses it opens.

import type { CompanyResearch } from "@/ai";
import type { Company } from "@/data/schemas";
import { newId } from "@/lib/utils";

export function blankCompany(): Company {
  return {
    id: newId(),
    name: "",
    website: "",
    product: "",
    market: "",
    businessModel: "",
    notes: "",
    competitors: [],
    recentNews: [],
    techStack: [],
    talkingPoints: [],
    questionsToAsk: [],
    sources: [],
  };
}

/** The text trimmed, with "https://" in front unless it already names http(s). */
export function normalizeUrl(text: string): string {
  const trimmed = text.trim();
  if (trimmed === "") return "";
  return /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
}

export function hasResearch(company: Company): boolean {
  return (
    company.product !== "" ||
    company.market !== "" ||
    company.businessModel !== "" ||
    company.competitors.length > 0 ||
    company.recentNews.length > 0 ||
    company.techStack.length > 0 ||
    company.talkingPoints.length > 0 ||
    company.questionsToAsk.length > 0 ||
    company.sources.length > 0
  );
}

export function companySearchText(company: Company): string {
  return [company.name, company.notes, company.product, company.market].filter((t) => t !== "").join(" ");
}

/** The nine research fields of a record. */
export function researchFields(from: CompanyResearch | Company): CompanyResearch {
  return {
    product: from.product,
    market: from.market,
    businessModel: from.businessModel,
    competitors: from.competitors,
    recentNews: from.recentNews,
    techStack: from.techStack,
    talkingPoints: from.talkingPoints,
    questionsToAsk: from.questionsToAsk,
    sources: from.sources,
  };
}
