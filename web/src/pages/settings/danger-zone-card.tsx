// The wipe of all local data, behind a dialog that asks for the word DELETE.

import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { useSettingsStore } from "@/stores/settings-store";
import { isWipeConfirmed, WIPE_WORD } from "./settings-rules";

function DeleteAllDataButton() {
  const refresh = useSettingsStore((s) => s.refresh);
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const confirm = async () => {
    setDeleting(true);
    setError(null);
    try {
      await api.database.wipeAll();
      await refresh();
      setOpen(false);
      setText("");
    } catch (e) {
      // The dialog stays open with its input; the user sees why nothing was deleted.
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setDeleting(false);
    }
  };

  return (
    <>
      <Button
        type="button"
        variant="destructive"
        disabled={!isDesktopShell()}
        onClick={() => {
          setOpen(true);
        }}
      >
        Delete all data
      </Button>
      <Dialog
        open={open}
        onOpenChange={(next) => {
          setOpen(next);
          if (!next) setError(null);
        }}
      >
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Delete all local data?</DialogTitle>
            <DialogDescription>
              This cannot be undone. Type <strong>{WIPE_WORD}</strong> to confirm.
            </DialogDescription>
          </DialogHeader>
          <Input
            aria-label="Confirmation"
            placeholder={WIPE_WORD}
            value={text}
            onChange={(e) => {
              setText(e.target.value);
            }}
          />
          {error !== null && (
            <p role="alert" className="text-sm text-destructive">
              {error}
            </p>
          )}
          <DialogFooter>
            <Button
              type="button"
              variant="outline"
              onClick={() => {
                setOpen(false);
              }}
            >
              Cancel
            </Button>
            <Button
              type="button"
              variant="destructive"
              disabled={!isWipeConfirmed(text) || deleting}
              onClick={() => void confirm()}
            >
              {deleting ? "Deleting…" : "Permanently delete"}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}

export function DangerZoneCard() {
  return (
    <Card data-slot="danger-zone" className="border-destructive">
      <CardHeader>
        <CardTitle className="text-destructive">Danger zone</CardTitle>
        <CardDescription>
          Permanently delete all local data: profiles, CVs, stories, sessions, and secrets.
        </CardDescription>
      </CardHeader>
      <CardContent>
        <DeleteAllDataButton />
      </CardContent>
    </Card>
  );
}
