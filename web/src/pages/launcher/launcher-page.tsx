// Interview Launcher: quick targets and links opened by the system or in the app's browser
// window, and the saved interviews with their schedule.

import { Fragment, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "react-router";
import { Icons, type IconName } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { EmptyState } from "@/components/ui/empty-state";
import { Input } from "@/components/ui/input";
import { PageHeader } from "@/components/ui/page-header";
import { Separator } from "@/components/ui/separator";
import { ROUTES } from "@/config/constants";
import { repos } from "@/data/entity-repo";
import type { Interview } from "@/data/schemas";
import { api } from "@/lib/api";
import { formatRelativeTime } from "@/lib/utils";
import { useBrowserLaunchStore } from "@/stores/browser-launch-store";
import { DeleteInterviewDialog, InterviewFormDialog } from "./interview-dialogs";
import {
  INTERVIEW_STAGES,
  LAUNCH_TARGETS,
  MEETING_PLATFORMS,
  STATUS_FILTERS,
  choiceLabel,
  interviewSearchText,
  sortInterviews,
  statusVariant,
} from "./interview-form";
import { QUERY_KEYS } from "@/data/query-keys";

const TARGET_ICONS: Record<string, IconName> = {
  chrome: "globe",
  meet: "video",
  zoom: "video",
  teams: "users",
  github: "code",
  linkedin: "briefcase",
  calendar: "calendar",
};

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export interface InterviewCardProps {
  interview: Interview;
  onEdit: () => void;
  onDelete: () => void;
  onJoin: () => void;
}

function InterviewCard({ interview, onEdit, onDelete, onJoin }: InterviewCardProps) {
  const canJoin = interview.meetingLink.trim() !== "";
  return (
    <Card data-slot="interview-card" className="gap-3">
      <CardHeader>
        <div className="flex items-start justify-between gap-2">
          <div className="min-w-0">
            <CardTitle className="truncate">
              {interview.company === "" ? "Untitled company" : interview.company}
            </CardTitle>
            {interview.role !== "" && <div className="text-sm text-muted-foreground">{interview.role}</div>}
          </div>
          <Badge variant={statusVariant(interview.status)}>{capitalise(interview.status)}</Badge>
        </div>
      </CardHeader>
      <CardContent className="space-y-2 text-sm">
        <div className="flex flex-wrap gap-1.5">
          <Badge variant="outline">{choiceLabel(INTERVIEW_STAGES, interview.stage)}</Badge>
          <Badge variant="secondary">{choiceLabel(MEETING_PLATFORMS, interview.meetingPlatform)}</Badge>
        </div>
        <div className="flex items-center gap-1.5 text-muted-foreground [&_svg]:size-4">
          <Icons.calendar />
          {interview.scheduledAt === null ? "Not scheduled" : formatRelativeTime(interview.scheduledAt)}
        </div>
        {interview.interviewers.length > 0 && <p className="line-clamp-2">{interview.interviewers.join(", ")}</p>}
        {interview.reminders.length > 0 && (
          <p className="line-clamp-2 text-muted-foreground">{interview.reminders.join(" · ")}</p>
        )}
        {interview.targetSalary !== "" && <p>Target: {interview.targetSalary}</p>}
        {interview.notes !== "" && <p className="line-clamp-3 text-muted-foreground">{interview.notes}</p>}
        <div className="flex items-center gap-2 pt-1">
          {canJoin ? (
            <Button size="sm" onClick={onJoin}>
              <Icons.video />
              Join
            </Button>
          ) : (
            // The platform's own tooltip: a disabled button takes no pointer events, its wrapper does.
            <span tabIndex={0} title="Add a meeting link to enable joining.">
              <Button size="sm" disabled>
                <Icons.video />
                Join
              </Button>
            </span>
          )}
          <Button size="icon" variant="ghost" aria-label="Edit interview" title="Edit interview" onClick={onEdit}>
            <Icons.pencil />
          </Button>
          <Button size="icon" variant="ghost" aria-label="Delete interview" title="Delete interview" onClick={onDelete}>
            <Icons.trash />
          </Button>
        </div>
      </CardContent>
    </Card>
  );
}

/**
 * A narrow window gives each target little room: its label wraps between words only, and a
 * word wider than the button ends in an ellipsis (the button's tooltip holds the full name).
 */
function TargetLabel({ label }: { label: string }) {
  const words = label.split(" ");
  return (
    <span className="max-w-full text-center leading-tight">
      {words.map((word, i) => (
        <Fragment key={i}>
          {i > 0 && " "}
          <span className="inline-block max-w-full truncate align-top">{word}</span>
        </Fragment>
      ))}
    </span>
  );
}

export function LauncherPage() {
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const request = useBrowserLaunchStore((s) => s.request);
  const interviews = useQuery({ queryKey: QUERY_KEYS.interviews, queryFn: () => repos.interviews.list() });
  const [link, setLink] = useState("");
  const [launchError, setLaunchError] = useState<string | null>(null);
  const [filter, setFilter] = useState("all");
  const [formOpen, setFormOpen] = useState(false);
  const [editing, setEditing] = useState<Interview | null>(null);
  const [saving, setSaving] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<Interview | null>(null);
  const [deleteBusy, setDeleteBusy] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);

  const launch = (kind: string, value?: string) => {
    setLaunchError(null);
    api.launcher.launch(kind, value).catch((e: unknown) => {
      setLaunchError(errorText(e));
    });
  };
  const openInApp = (text: string) => {
    const url = text.trim();
    if (url === "") return;
    request(url);
    void navigate(ROUTES.browser);
  };
  const openForm = (interview: Interview | null) => {
    setEditing(interview);
    setFormError(null);
    setFormOpen(true);
  };
  const save = async (interview: Interview) => {
    setFormError(null);
    setSaving(true);
    try {
      await repos.interviews.put(interview, { searchText: interviewSearchText(interview) });
      await queryClient.invalidateQueries({ queryKey: QUERY_KEYS.interviews });
      setFormOpen(false);
      setEditing(null);
    } catch (e) {
      setFormError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const remove = async () => {
    if (deleting === null) return;
    setDeleteBusy(true);
    setDeleteError(null);
    try {
      await repos.interviews.remove(deleting.id);
      await queryClient.invalidateQueries({ queryKey: QUERY_KEYS.interviews });
      setDeleting(null);
    } catch (e) {
      setDeleteError(errorText(e));
    } finally {
      setDeleteBusy(false);
    }
  };

  const all = interviews.data ?? [];
  const shown = sortInterviews(filter === "all" ? all : all.filter((i) => i.status === filter));
  const upcoming = all.filter((i) => i.status === "upcoming").length;
  const addButton = (
    <Button
      onClick={() => {
        openForm(null);
      }}
    >
      <Icons.plus />
      Add interview
    </Button>
  );

  return (
    <div>
      <PageHeader
        title="Interview Launcher"
        description="Launch meeting tools and links in one click, and keep every saved interview — company, role, stage, schedule, and reminders — close at hand."
        actions={addButton}
      />
      <div className="mb-8 grid gap-6 lg:grid-cols-3">
        <Card className="lg:col-span-2">
          <CardHeader>
            <CardTitle>Quick targets</CardTitle>
          </CardHeader>
          <CardContent className="space-y-4">
            <div className="grid grid-cols-3 gap-2 sm:grid-cols-4 md:grid-cols-7">
              {LAUNCH_TARGETS.map(({ kind, label }) => {
                const Icon = Icons[TARGET_ICONS[kind] ?? "globe"];
                return (
                  <Button
                    key={kind}
                    variant="outline"
                    title={label}
                    className="h-auto min-w-0 flex-col whitespace-normal px-2 py-3 text-xs"
                    onClick={() => {
                      launch(kind);
                    }}
                  >
                    <Icon />
                    <TargetLabel label={label} />
                  </Button>
                );
              })}
            </div>
            <div className="flex gap-2">
              <Input
                aria-label="Meeting or company URL"
                placeholder="Paste a meeting or company URL (https://…)"
                value={link}
                onChange={(e) => {
                  setLink(e.target.value);
                }}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && link !== "") openInApp(link);
                }}
              />
              <Button
                disabled={link === ""}
                onClick={() => {
                  openInApp(link);
                }}
              >
                Open in app
              </Button>
              <Button
                variant="outline"
                disabled={link === ""}
                onClick={() => {
                  launch("url", link);
                }}
              >
                <Icons.externalLink />
                External
              </Button>
            </div>
            {launchError !== null && <p className="text-sm text-destructive">{launchError}</p>}
          </CardContent>
        </Card>
        <Card>
          <CardHeader>
            <CardTitle>At a glance</CardTitle>
          </CardHeader>
          <CardContent className="space-y-3 text-sm">
            <div className="flex items-center justify-between">
              <span>Saved interviews</span>
              <span className="font-semibold tabular-nums">{all.length}</span>
            </div>
            <Separator />
            <div className="flex items-center justify-between">
              <span>Upcoming</span>
              <Badge variant={upcoming > 0 ? "warning" : "secondary"}>{upcoming}</Badge>
            </div>
          </CardContent>
        </Card>
      </div>
      <section className="space-y-4">
        <div className="flex flex-wrap items-center justify-between gap-2">
          <h2 className="text-lg font-semibold">Saved interviews</h2>
          <div className="flex gap-1">
            {STATUS_FILTERS.map(({ value, label }) => (
              <Button
                key={value}
                size="sm"
                variant={filter === value ? "default" : "ghost"}
                aria-pressed={filter === value}
                onClick={() => {
                  setFilter(value);
                }}
              >
                {label}
              </Button>
            ))}
          </div>
        </div>
        {interviews.isPending ? (
          <div className="flex items-center gap-2 text-sm text-muted-foreground">
            <Icons.spinner className="size-4 animate-spin" /> Loading interviews…
          </div>
        ) : interviews.isError ? (
          <EmptyState
            title="Couldn't load interviews"
            description={interviews.error.message === "" ? "An unexpected error occurred." : interviews.error.message}
            action={
              <Button variant="outline" onClick={() => void interviews.refetch()}>
                Retry
              </Button>
            }
          />
        ) : shown.length === 0 ? (
          all.length === 0 ? (
            <EmptyState
              title="No saved interviews yet"
              description="Save company, role, meeting link, interviewers, stage, schedule, target salary, and reminders so every round is one click away."
              action={addButton}
            />
          ) : (
            <EmptyState
              title="Nothing matches this filter"
              description="Try a different status filter, or add a new interview."
              action={addButton}
            />
          )
        ) : (
          <div className="grid gap-4 md:grid-cols-2 xl:grid-cols-3">
            {shown.map((interview) => (
              <InterviewCard
                key={interview.id}
                interview={interview}
                onEdit={() => {
                  openForm(interview);
                }}
                onDelete={() => {
                  setDeleteError(null);
                  setDeleting(interview);
                }}
                onJoin={() => {
                  openInApp(interview.meetingLink);
                }}
              />
            ))}
          </div>
        )}
      </section>
      <InterviewFormDialog
        open={formOpen}
        onOpenChange={(open) => {
          setFormOpen(open);
          if (!open) {
            setEditing(null);
            setFormError(null);
          }
        }}
        interview={editing}
        onSubmit={(interview) => void save(interview)}
        saving={saving}
        error={formError}
      />
      <DeleteInterviewDialog
        interview={deleting}
        onOpenChange={(open) => {
          if (!open) setDeleting(null);
        }}
        onConfirm={() => void remove()}
        deleting={deleteBusy}
        error={deleteError}
      />
    </div>
  );
}
