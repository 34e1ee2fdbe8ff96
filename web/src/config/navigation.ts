// The sidebar's entries in order, their groups, and which pages need an AI provider.

import { ROUTES, type RouteKey, type RoutePath } from "@/config/constants";

export const NAV_GROUPS = ["Prepare", "Practice", "System"] as const;
export type NavGroup = (typeof NAV_GROUPS)[number];

interface NavEntry {
  key: RouteKey;
  label: string;
  to: RoutePath;
  /** A key of the icon map (components/icons.tsx); the sidebar's lookup checks it. */
  icon: string;
  group: NavGroup;
  ai?: boolean;
}

// Kept literal, so each entry's icon name is checked where the icon map is read, and config/
// stays below the components.
const ENTRIES = [
  { key: "dashboard", label: "Dashboard", to: ROUTES.dashboard, group: "Prepare", icon: "layoutDashboard" },
  { key: "goal", label: "New Interview", to: ROUTES.goal, group: "Prepare", icon: "sparkles" },
  { key: "cv", label: "CV Intelligence", to: ROUTES.cv, group: "Prepare", ai: true, icon: "fileText" },
  { key: "jd", label: "JD Analyzer", to: ROUTES.jd, group: "Prepare", ai: true, icon: "briefcase" },
  { key: "answer", label: "Answer Engine", to: ROUTES.answer, group: "Prepare", ai: true, icon: "messageSquareQuote" },
  { key: "stories", label: "Story Bank", to: ROUTES.stories, group: "Prepare", ai: true, icon: "bookOpenText" },
  { key: "live", label: "Live Interview", to: ROUTES.live, group: "Practice", ai: true, icon: "radioTower" },
  { key: "browser", label: "In-App Browser", to: ROUTES.browser, group: "Practice", icon: "globe" },
  { key: "practice", label: "Practice Lab", to: ROUTES.practice, group: "Practice", ai: true, icon: "radio" },
  { key: "flashcards", label: "Drill Cards", to: ROUTES.flashcards, group: "Practice", ai: true, icon: "layers" },
  { key: "weakness", label: "Weakness Shield", to: ROUTES.weakness, group: "Practice", ai: true, icon: "shieldAlert" },
  { key: "launcher", label: "Launcher", to: ROUTES.launcher, group: "System", icon: "rocket" },
  { key: "reports", label: "Reports", to: ROUTES.reports, group: "System", icon: "clipboardCheck" },
  { key: "company", label: "Company Research", to: ROUTES.company, group: "System", ai: true, icon: "building" },
  { key: "lab", label: "Lab", to: ROUTES.lab, group: "System", ai: true, icon: "flask" },
  { key: "logs", label: "Logs", to: ROUTES.logs, group: "System", icon: "scrollText" },
  { key: "settings", label: "Settings", to: ROUTES.settings, group: "System", icon: "settings" },
] as const satisfies readonly NavEntry[];

export type NavItem = Omit<NavEntry, "icon"> & { icon: (typeof ENTRIES)[number]["icon"] };
export const NAV_ITEMS: readonly NavItem[] = ENTRIES;

export const CAPTURE_MODE_LABELS: Readonly<Record<string, string>> = {
  microphone: "Microphone practice",
  uploaded_audio: "Uploaded audio",
  mock_voice: "Voice mock interview",
  consent_meeting: "Consent-based meeting",
};
