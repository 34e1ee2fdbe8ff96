// Command Center: the database status, fixed overview tiles and the quick-launch grid.

import type { ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "react-router";
import { Icons, type IconName } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { EmptyState } from "@/components/ui/empty-state";
import { PageHeader } from "@/components/ui/page-header";
import { ScoreRing } from "@/components/ui/score-ring";
import { ROUTES } from "@/config/constants";
import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { cn } from "@/lib/utils";
import { openAssistantWindow } from "@/windows/assistant-window";
import { QUERY_KEYS } from "@/data/query-keys";

// Flat cards: the landing page is painted at start-up, and on a software-rendered display the
// shadows of a page full of cards hold its first frame back by about a tenth of a second.
const FLAT = "shadow-none";

function StatTile({ icon, label, value, hint }: { icon: IconName; label: string; value: string; hint?: string }) {
  const Icon = Icons[icon];
  return (
    <Card className={cn("gap-2 py-4", FLAT)}>
      <CardContent className="space-y-1 px-4">
        <div className="flex items-center gap-2 text-xs text-muted-foreground [&_svg]:size-4">
          <Icon />
          {label}
        </div>
        <div className="text-2xl font-semibold">{value}</div>
        {hint !== undefined && <div className="text-xs text-muted-foreground">{hint}</div>}
      </CardContent>
    </Card>
  );
}

interface QuickLaunch {
  label: string;
  icon: IconName;
  run: (navigate: (to: string) => void) => void;
  highlight?: boolean;
}

const launch = (kind: string) => () => {
  void api.launcher.launch(kind).catch(() => undefined);
};

const QUICK_LAUNCH: readonly QuickLaunch[] = [
  { label: "Chrome", icon: "globe", run: launch("chrome") },
  { label: "Google Meet", icon: "video", run: launch("meet") },
  { label: "Zoom", icon: "video", run: launch("zoom") },
  { label: "Microsoft Teams", icon: "users", run: launch("teams") },
  {
    label: "Open CV",
    icon: "fileText",
    run: (go) => {
      go(ROUTES.cv);
    },
  },
  {
    label: "Open JD",
    icon: "briefcase",
    run: (go) => {
      go(ROUTES.jd);
    },
  },
  {
    label: "Live Interview",
    icon: "radioTower",
    run: (go) => {
      go(ROUTES.live);
    },
    highlight: true,
  },
  {
    label: "Practice Lab",
    icon: "radio",
    run: (go) => {
      go(ROUTES.practice);
    },
    highlight: true,
  },
  { label: "Floating Assistant", icon: "appWindow", run: () => void openAssistantWindow() },
];

function QuickLaunchGrid() {
  const navigate = useNavigate();
  return (
    <div className="grid grid-cols-3 gap-2">
      {QUICK_LAUNCH.map(({ label, icon, run, highlight }) => {
        const Icon = Icons[icon];
        return (
          <button
            key={label}
            type="button"
            className={cn(
              "flex flex-col items-center gap-1.5 rounded-lg border p-3 text-xs hover:bg-accent [&_svg]:size-5",
              highlight === true && "border-primary/50 bg-primary/10",
            )}
            onClick={() => {
              run((to) => void navigate(to));
            }}
          >
            <Icon />
            {label}
          </button>
        );
      })}
    </div>
  );
}

function DbBadge() {
  const desktop = isDesktopShell();
  const health = useQuery({ queryKey: QUERY_KEYS.dbHealth, queryFn: () => api.database.health(), enabled: desktop });
  if (health.data !== undefined) {
    return <Badge variant="success">DB ready · {health.data.tables} tables</Badge>;
  }
  return <Badge variant="outline">{desktop ? "Connecting…" : "Browser preview"}</Badge>;
}

function TextCard({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Card className={FLAT}>
      <CardHeader>
        <CardTitle>{title}</CardTitle>
      </CardHeader>
      <CardContent className="text-sm text-muted-foreground">{children}</CardContent>
    </Card>
  );
}

export function DashboardPage() {
  return (
    <div>
      <PageHeader
        title="Command Center"
        description="Your interview prep at a glance. Upload a CV and paste a job description to populate your dashboard."
        actions={<DbBadge />}
      />
      <div className="grid gap-6 lg:grid-cols-3">
        <div className="space-y-6 lg:col-span-2">
          <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
            <StatTile icon="flame" label="Practice streak" value="0 days" hint="Start today" />
            <StatTile icon="gauge" label="Last mock score" value="—" hint="No mock yet" />
            <StatTile icon="target" label="CV/JD match" value="—" hint="Add a JD" />
            <StatTile icon="bookOpenText" label="Stories" value="0" hint="Build your bank" />
          </div>
          <Card className={FLAT}>
            <CardHeader>
              <CardTitle>Upcoming interviews</CardTitle>
            </CardHeader>
            <CardContent>
              <EmptyState
                icon={<Icons.calendar />}
                title="No interviews scheduled"
                description="Add an interview in the Launcher to track company, role, stage, meeting link, and reminders."
              />
            </CardContent>
          </Card>
          <div className="grid gap-6 md:grid-cols-2">
            <TextCard title="Top strengths">
              Extracted from your CV. Upload a CV to populate strengths and proof.
            </TextCard>
            <TextCard title="Weak areas">
              Gaps vs. the job description. The Weakness Shield prepares honest, diplomatic answers.
            </TextCard>
          </div>
        </div>
        <div className="space-y-6">
          <Card className={FLAT}>
            <CardHeader>
              <CardTitle>Readiness</CardTitle>
            </CardHeader>
            <CardContent className="flex flex-col items-center gap-3 text-center">
              <ScoreRing value={0} label="match" />
              <p className="text-sm text-muted-foreground">
                Your CV/JD match score appears here once you analyze a job description.
              </p>
            </CardContent>
          </Card>
          <Card className={FLAT}>
            <CardHeader>
              <CardTitle>Quick launch</CardTitle>
            </CardHeader>
            <CardContent>
              <QuickLaunchGrid />
            </CardContent>
          </Card>
        </div>
      </div>
    </div>
  );
}
