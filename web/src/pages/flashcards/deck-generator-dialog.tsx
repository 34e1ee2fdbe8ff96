// The dialog that generates a deck over a list of topics, optionally tailored to a stored JD.

import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Field } from "@/components/ui/field";
import { Label } from "@/components/ui/label";
import { NativeSelect } from "@/components/ui/native-select";
import { Textarea } from "@/components/ui/textarea";
import { Icons } from "@/components/icons";
import { repos } from "@/data/entity-repo";
import { DEFAULT_DRILL_TOPICS, generateDeck, topicLines } from "./drill-deck";
import { QUERY_KEYS } from "@/data/query-keys";

const NO_JD = "";

export interface DeckGeneratorDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function DeckGeneratorDialog({ open, onOpenChange }: DeckGeneratorDialogProps) {
  const queryClient = useQueryClient();
  // This component stays mounted while closed, so the topics and JD choice last between openings.
  const [topics, setTopics] = useState(DEFAULT_DRILL_TOPICS);
  const [jdId, setJdId] = useState(NO_JD);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const jds = useQuery({ queryKey: QUERY_KEYS.jds, queryFn: () => repos.jds.list(), enabled: open });
  const count = topicLines(topics).length;

  const run = async () => {
    setRunning(true);
    setError(null);
    try {
      await generateDeck(topics, jdId === NO_JD ? null : jdId);
      await queryClient.invalidateQueries({ queryKey: QUERY_KEYS.flashcards });
      onOpenChange(false);
    } catch (e) {
      await queryClient.invalidateQueries({ queryKey: QUERY_KEYS.flashcards });
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setRunning(false);
    }
  };

  const options = [
    { value: NO_JD, label: "No specific JD — general drilling" },
    ...(jds.data ?? []).map((jd) => ({
      value: jd.id,
      label: `${jd.title === "" ? "Untitled role" : jd.title}${jd.companyName === "" ? "" : ` · ${jd.companyName}`}`,
    })),
  ];

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (!next) setError(null);
        onOpenChange(next);
      }}
    >
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Generate a drill deck</DialogTitle>
          <DialogDescription>
            One topic per line. Cards are tailored to your active profile and, optionally, a job description.
          </DialogDescription>
        </DialogHeader>
        <div className="space-y-2">
          <div className="flex items-center justify-between">
            <Label htmlFor="drill-topics">Topics</Label>
            <Badge variant="secondary">
              {count} {count === 1 ? "topic" : "topics"}
            </Badge>
          </div>
          <Textarea
            id="drill-topics"
            rows={9}
            value={topics}
            onChange={(e) => {
              setTopics(e.target.value);
            }}
          />
        </div>
        <Field htmlFor="drill-jd" label="Tailor to a job description (optional)">
          <NativeSelect id="drill-jd" value={jdId} options={options} onValueChange={setJdId} />
        </Field>
        {error !== null && <p className="text-sm text-destructive">{error}</p>}
        <DialogFooter>
          <Button disabled={running || count === 0} onClick={() => void run()}>
            {running && <Icons.spinner className="animate-spin" />}
            {running ? "Generating…" : "Generate cards"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
