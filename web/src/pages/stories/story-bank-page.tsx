// The Story Bank: the library of STAR stories, filtered by category, written by hand or
// drafted from a seed.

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
import { NativeSelect } from "@/components/ui/native-select";
import { PageHeader } from "@/components/ui/page-header";
import { repos } from "@/data/entity-repo";
import type { Story } from "@/data/schemas";
import { StoryCard } from "./story-card";
import { StoryEditor } from "./story-editor";
import { categoryFilterOptions, categoryLabel } from "./story-model";
import { QUERY_KEYS } from "@/data/query-keys";

type EditorState = { open: false } | { open: true; story: Story | null };

export function StoryBankPage() {
  const queryClient = useQueryClient();
  const stories = useQuery({ queryKey: QUERY_KEYS.stories, queryFn: () => repos.stories.list() });
  const [filter, setFilter] = useState("all");
  const [editor, setEditor] = useState<EditorState>({ open: false });
  const [deleting, setDeleting] = useState<Story | null>(null);
  const [deleteBusy, setDeleteBusy] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);

  const list = stories.data ?? [];
  const shown = filter === "all" ? list : list.filter((s) => s.category === filter);
  const newStory = (
    <Button
      onClick={() => {
        setEditor({ open: true, story: null });
      }}
    >
      <Icons.plus /> New story
    </Button>
  );

  async function confirmDelete(story: Story) {
    setDeleteBusy(true);
    setDeleteError(null);
    try {
      await repos.stories.remove(story.id);
      await queryClient.invalidateQueries({ queryKey: QUERY_KEYS.stories });
      setDeleting(null);
    } catch (e) {
      setDeleteError(e instanceof Error ? e.message : "Failed to delete story.");
    } finally {
      setDeleteBusy(false);
    }
  }

  let body: React.ReactNode;
  if (stories.isPending) body = <Icons.spinner className="size-5 animate-spin text-muted-foreground" />;
  else if (stories.isError)
    body = (
      <EmptyState
        title="Couldn't load your stories"
        description={stories.error.message}
        action={
          <Button variant="outline" onClick={() => void stories.refetch()}>
            Try again
          </Button>
        }
      />
    );
  else if (list.length === 0)
    body = (
      <EmptyState
        icon={<Icons.bookOpenText />}
        title="No stories yet"
        description="Build your STAR story bank from real experience. Start one from scratch or draft it from a short seed — results stay grounded, never fabricated."
        action={newStory}
      />
    );
  else if (shown.length === 0)
    body = (
      <EmptyState
        title={`No "${categoryLabel(filter)}" stories`}
        description="Nothing matches this category filter yet."
        action={
          <Button
            variant="outline"
            onClick={() => {
              setFilter("all");
            }}
          >
            Show all
          </Button>
        }
      />
    );
  else
    body = (
      <div className="grid gap-4 lg:grid-cols-2">
        {shown.map((story) => (
          <StoryCard
            key={story.id}
            story={story}
            onEdit={() => {
              setEditor({ open: true, story });
            }}
            onDelete={() => {
              setDeleteError(null);
              setDeleting(story);
            }}
          />
        ))}
      </div>
    );

  return (
    <div>
      <PageHeader
        title="Story Bank"
        description="A library of your STAR stories built from real experience — each with 30-second, 60-second, and 2-minute versions."
        actions={
          <>
            {list.length > 0 && (
              <NativeSelect
                aria-label="Category filter"
                className="w-48"
                options={categoryFilterOptions(list)}
                value={filter}
                onValueChange={setFilter}
              />
            )}
            {newStory}
          </>
        }
      />
      {body}
      <StoryEditor
        open={editor.open}
        story={editor.open ? editor.story : null}
        onClose={() => {
          setEditor({ open: false });
        }}
      />
      <Dialog
        open={deleting !== null}
        onOpenChange={(open) => {
          if (!open && !deleteBusy) {
            setDeleting(null);
            setDeleteError(null);
          }
        }}
      >
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Delete story?</DialogTitle>
            <DialogDescription>
              {`“${deleting?.title ?? ""}” will be permanently removed from your story bank. This cannot be undone.`}
            </DialogDescription>
          </DialogHeader>
          {deleteError !== null && <p className="text-sm text-destructive">{deleteError}</p>}
          <DialogFooter>
            <Button
              variant="outline"
              disabled={deleteBusy}
              onClick={() => {
                setDeleting(null);
                setDeleteError(null);
              }}
            >
              Cancel
            </Button>
            <Button
              variant="destructive"
              disabled={deleteBusy}
              onClick={() => {
                if (deleting !== null) void confirmDelete(deleting);
              }}
            >
              {deleteBusy ? (
                <>
                  <Icons.spinner className="animate-spin" /> Deleting…
                </>
              ) : (
                "Delete"
              )}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
