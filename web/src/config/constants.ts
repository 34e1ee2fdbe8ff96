// Vocabularies shared by the pages, the stores and the AI layer.

/** The page routes, key to path. */
export const ROUTES = {
  dashboard: "/",
  goal: "/goal",
  cv: "/cv",
  jd: "/jd",
  answer: "/answer",
  stories: "/stories",
  practice: "/practice",
  live: "/live",
  browser: "/browser",
  flashcards: "/flashcards",
  weakness: "/weakness",
  launcher: "/launcher",
  reports: "/reports",
  company: "/company",
  lab: "/lab",
  logs: "/logs",
  settings: "/settings",
} as const;

export type RouteKey = keyof typeof ROUTES;
export type RoutePath = (typeof ROUTES)[RouteKey];

export const ANSWER_STYLES = [
  { id: "concise-20s", label: "Concise (20s)" },
  { id: "normal-60s", label: "Normal (60s)" },
  { id: "deep-2min", label: "Deep (2 min)" },
  { id: "senior-engineer", label: "Senior engineer" },
  { id: "tech-lead", label: "Tech lead" },
  { id: "recruiter-friendly", label: "Recruiter-friendly" },
  { id: "behavioral-STAR", label: "Behavioral (STAR)" },
  { id: "system-design", label: "System design" },
  { id: "diplomatic-gap", label: "Diplomatic gap" },
] as const;

export type AnswerStyleId = (typeof ANSWER_STYLES)[number]["id"];

export const REASONING_EFFORT_OPTIONS = [
  { id: "default", label: "Default (model decides)" },
  { id: "none", label: "None (fastest)" },
  { id: "low", label: "Low" },
  { id: "medium", label: "Medium" },
  { id: "high", label: "High" },
  { id: "xhigh", label: "Extra high (deepest)" },
] as const;

/** Base URL of the managed account service while `account.baseUrl` is absent or cleared. */
export const DEFAULT_ACCOUNT_BASE_URL = "https://brindlemark.app";
