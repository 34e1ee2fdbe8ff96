// The CV Intelligence page: import a CV into the active candidate profile, edit it, and delete
// it with everything that hangs on it.

import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Icons } from "@/components/icons";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { EmptyState } from "@/components/ui/empty-state";
import { PageHeader } from "@/components/ui/page-header";
import { TooltipProvider } from "@/components/ui/tooltip";
import { deleteProfileCascade } from "@/cv/profile";
import { getActiveProfile } from "@/data/entity-repo";
import { QUERY_KEYS } from "@/data/query-keys";
import type { Profile } from "@/data/schemas";
import type { ParsedFile } from "@/cv/profile";
import { CvImportCard, CvImportProgress, type ChosenCv } from "./cv-import-card";
import { ProfileEditor } from "./profile-editor";

const TITLE = "CV Intelligence";
const INTRO = "Turn your CV into a structured, editable Candidate Profile and a searchable evidence database.";
const errorText = (error: unknown) => (error instanceof Error ? error.message : "unknown error");

export function CvIntelligencePage() {
  const query = useQuery({ queryKey: QUERY_KEYS.activeProfile, queryFn: getActiveProfile });
  // The file chosen for import, kept here while the page is open: the import card that shows it
  // is replaced when the first profile appears, and unmounted with the dialog.
  const [parsed, setParsed] = useState<ParsedFile | null>(null);
  const chosen: ChosenCv = { parsed, setParsed };

  if (query.isPending) {
    return (
      <div>
        <PageHeader title={TITLE} description={INTRO} />
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Icons.spinner className="size-4 animate-spin" /> Loading your candidate profile…
        </p>
      </div>
    );
  }
  if (query.isError) {
    return (
      <div>
        <PageHeader title={TITLE} description={INTRO} />
        <div className="rounded-lg border border-destructive/50 bg-destructive/10 p-4 text-sm text-destructive">
          {`Could not load the profile: ${errorText(query.error)}. Reopen this page or check the desktop data store.`}
        </div>
      </div>
    );
  }
  const profile = query.data;
  if (profile === null) {
    return (
      <div className="space-y-6">
        <PageHeader title={TITLE} description={INTRO} />
        <EmptyState
          icon={<Icons.fileText />}
          title="No candidate profile yet"
          description="Import a CV to generate a structured, editable profile and an evidence database that powers the rest of Brindlemark Lab."
        />
        <CvImportCard chosen={chosen} />
      </div>
    );
  }
  // The profile editor's tooltips share one timing.
  return (
    <TooltipProvider>
      <ProfileView profile={profile} chosen={chosen} />
    </TooltipProvider>
  );
}

function ProfileView({ profile, chosen }: { profile: Profile; chosen: ChosenCv }) {
  const queryClient = useQueryClient();
  // A file chosen during the import that made the first profile waits in the dialog.
  const [importOpen, setImportOpen] = useState(() => chosen.parsed !== null);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);

  async function remove() {
    setDeleting(true);
    setDeleteError(null);
    try {
      await deleteProfileCascade(profile.id);
      setDeleteOpen(false);
      await queryClient.invalidateQueries();
    } catch (error) {
      setDeleteError(`Could not delete: ${errorText(error)}.`);
    } finally {
      setDeleting(false);
    }
  }

  return (
    <div>
      <PageHeader
        title={TITLE}
        description="Manage your active candidate profile, skill map and evidence database."
        actions={
          <>
            <Button
              variant="outline"
              onClick={() => {
                setImportOpen(true);
              }}
            >
              <Icons.upload /> Import new CV
            </Button>
            <Button
              variant="destructive"
              onClick={() => {
                setDeleteError(null);
                setDeleteOpen(true);
              }}
            >
              <Icons.trash /> Delete CV
            </Button>
          </>
        }
      />
      {/* An import started before this page was opened, or on the live page. */}
      {!importOpen && <CvImportProgress className="mb-4" />}
      <ProfileEditor key={profile.id} profile={profile} />

      <Dialog open={importOpen} onOpenChange={setImportOpen}>
        <DialogContent className="sm:max-w-2xl">
          <DialogHeader>
            <DialogTitle>Import a new CV</DialogTitle>
            <DialogDescription>
              Extracting a new CV creates a new profile and makes it the active one. Your existing profile is kept.
            </DialogDescription>
          </DialogHeader>
          <CvImportCard
            chosen={chosen}
            onImported={() => {
              setImportOpen(false);
            }}
          />
        </DialogContent>
      </Dialog>

      <Dialog
        open={deleteOpen}
        onOpenChange={(open) => {
          if (!deleting) setDeleteOpen(open);
        }}
      >
        <DialogContent showCloseButton={!deleting}>
          <DialogHeader>
            <DialogTitle>Delete this CV?</DialogTitle>
            <DialogDescription>
              {`This permanently removes ${profile.name === "" ? "this profile" : profile.name} — its skill map, evidence database, STAR stories, and job-match results. Answers will no longer be grounded in this CV. This can’t be undone.`}
            </DialogDescription>
          </DialogHeader>
          {deleteError !== null && <p className="text-sm text-destructive">{deleteError}</p>}
          <DialogFooter>
            <Button
              variant="outline"
              disabled={deleting}
              onClick={() => {
                setDeleteOpen(false);
              }}
            >
              Cancel
            </Button>
            <Button variant="destructive" disabled={deleting} onClick={() => void remove()}>
              {deleting && <Icons.spinner className="animate-spin" />} Delete CV
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
