// The CV import card: a drop zone that parses the file on this machine, a preview of the
// parsed text, and the AI extraction that turns it into the new active profile.

import { useEffect, useLayoutEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { CancelCvImportButton } from "@/components/cv/cancel-cv-import-button";
import { Icons } from "@/components/icons";
import { RequireProvider } from "@/components/require-provider";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import {
  CV_IMPORT_ERRORS,
  CvImportCancelledError,
  cvImportFailed,
  cvImportOnItsWay,
  extractAndImportCv,
  readCvFile,
} from "@/cv/cv-import";
import type { ParsedFile } from "@/cv/profile";
import { refreshActiveProfile } from "@/data/query-keys";
import { cn } from "@/lib/utils";
import { selectCvImporting, useLiveActivityStore } from "@/stores/live-activity-store";

const PREVIEW_CHARS = 1200;

const EXTRACT_FAILED = "Extraction failed. Check your provider settings (System → Logs shows the call).";

const messageOf = (error: unknown, fallback: string) => (error instanceof Error ? error.message : fallback);

/** The first 1,200 characters, with "…" when the text is longer. */
export function previewText(text: string): string {
  return text.length > PREVIEW_CHARS ? `${text.slice(0, PREVIEW_CHARS)}…` : text;
}

/** The CV import on its way, wherever it was started, with its Cancel; nothing while none is. */
export function CvImportProgress({ className }: { className?: string }) {
  const importing = useLiveActivityStore(selectCvImporting);
  const fileName = useLiveActivityStore((s) => s.cvImportFile);
  if (!importing) return null;
  return (
    <div className={cn("flex flex-wrap items-center gap-2", className)}>
      <p role="status" className="flex items-center gap-2 text-sm text-muted-foreground">
        <Icons.spinner className="size-4 shrink-0 animate-spin" />
        {cvImportOnItsWay(fileName)}
      </p>
      <CancelCvImportButton />
    </div>
  );
}

/** The parsed file waiting for its Extract, kept by the page so that it outlives the card. */
export interface ChosenCv {
  parsed: ParsedFile | null;
  setParsed: Dispatch<SetStateAction<ParsedFile | null>>;
}

export function CvImportCard({
  chosen,
  onImported,
}: {
  chosen: ChosenCv;
  /** Told after an import of this card, unless another file was chosen meanwhile. */
  onImported?: () => void;
}) {
  const queryClient = useQueryClient();
  const picker = useRef<HTMLInputElement>(null);
  const { parsed, setParsed } = chosen;
  const latestParsed = useRef(parsed);
  useLayoutEffect(() => {
    latestParsed.current = parsed;
  });
  const [reading, setReading] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [readError, setReadError] = useState<string | null>(null);
  // The file this card is importing; another one may be shown meanwhile.
  const [extracting, setExtracting] = useState<ParsedFile | null>(null);
  const [extractError, setExtractError] = useState<string | null>(null);
  // The failure of an import whose file gave way to another one chosen meanwhile, with its name.
  const [earlierFailure, setEarlierFailure] = useState<string | null>(null);
  const sessionRunning = useLiveActivityStore((s) => s.active);
  const extractingShown = extracting !== null && extracting === parsed;
  // An import on its way of another file than the one shown: the live page's, this page's own
  // from before the page was left and opened again, or this card's while a second file waits.
  const importElsewhere = useLiveActivityStore(selectCvImporting) && !extractingShown;

  // A refusal because of a session, or of another import, holds only while that one does.
  useEffect(
    () =>
      useLiveActivityStore.subscribe((now, before) => {
        if (before.active && !now.active) {
          setExtractError((error) => (error === CV_IMPORT_ERRORS.sessionRunning ? null : error));
        }
        if (selectCvImporting(before) && !selectCvImporting(now)) {
          setExtractError((error) => (error === CV_IMPORT_ERRORS.importRunning ? null : error));
        }
      }),
    [],
  );

  async function readFile(file: File) {
    setReading(true);
    setReadError(null);
    try {
      setParsed(await readCvFile(file));
      setExtractError(null);
    } catch (error) {
      setReadError(messageOf(error, CV_IMPORT_ERRORS.unreadable));
    } finally {
      setReading(false);
    }
  }

  async function extract(doc: ParsedFile) {
    setExtractError(null);
    setEarlierFailure(null);
    setExtracting(doc);
    try {
      await extractAndImportCv(doc);
      // A file chosen during the import waits for its own Extract; this one is done.
      const another = latestParsed.current !== null && latestParsed.current !== doc;
      setParsed((current) => (current === doc ? null : current));
      await refreshActiveProfile(queryClient);
      if (!another) onImported?.();
    } catch (error) {
      // A cancelled import stores nothing and needs no words; the file stays for another try.
      // The failure of a file no longer shown is shown above the one chosen since, by its name.
      if (!(error instanceof CvImportCancelledError)) {
        const message = messageOf(error, EXTRACT_FAILED);
        if (latestParsed.current === doc) setExtractError(message);
        else setEarlierFailure(cvImportFailed(doc.fileName, message));
      }
    } finally {
      setExtracting(null);
    }
  }

  const openPicker = () => picker.current?.click();

  return (
    <Card data-slot="cv-import-card">
      <CardHeader>
        <CardTitle>Import a CV</CardTitle>
        <CardDescription>
          Drop a PDF, DOCX, TXT or Markdown file. Text is parsed locally; AI extraction runs only when you ask.
        </CardDescription>
      </CardHeader>
      <CardContent className="space-y-4">
        {!extractingShown && <CvImportProgress />}
        {earlierFailure !== null && (
          <p data-slot="cv-earlier-failure" className="text-sm text-destructive">
            {earlierFailure}
          </p>
        )}
        <div
          role="button"
          tabIndex={0}
          data-drag-over={dragOver ? "" : undefined}
          className={cn(
            "flex cursor-pointer flex-col items-center gap-2 rounded-lg border border-dashed p-8 text-center text-sm transition-colors",
            dragOver && "border-primary bg-primary/5",
          )}
          onClick={openPicker}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              openPicker();
            }
          }}
          onDragOver={(e) => {
            e.preventDefault();
            setDragOver(true);
          }}
          onDragLeave={() => {
            setDragOver(false);
          }}
          onDrop={(e) => {
            e.preventDefault();
            setDragOver(false);
            const file = e.dataTransfer.files[0];
            if (file !== undefined) void readFile(file);
          }}
        >
          {reading ? (
            <span className="flex items-center gap-2">
              <Icons.spinner className="size-4 animate-spin" /> Reading file…
            </span>
          ) : (
            <>
              <Icons.upload className="size-6 text-muted-foreground" />
              <span className="font-medium">Drag &amp; drop or click to choose a CV</span>
              <span className="text-xs text-muted-foreground">PDF · DOCX · TXT · MD</span>
            </>
          )}
        </div>
        <input
          ref={picker}
          type="file"
          accept=".pdf,.docx,.txt,.md"
          className="hidden"
          data-testid="cv-file-input"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = ""; // the same file can be chosen again
            if (file !== undefined) void readFile(file);
          }}
        />
        {readError !== null && <p className="text-sm text-destructive">{readError}</p>}
        {parsed !== null && (
          <div className="space-y-3 rounded-lg border p-4" data-slot="cv-preview">
            <div className="flex items-center gap-2 text-sm">
              <Icons.fileText className="size-4" />
              <span className="font-medium">{parsed.fileName}</span>
              <span className="text-muted-foreground">{parsed.docType.toUpperCase()}</span>
              <span className="text-muted-foreground">{`${parsed.charCount.toLocaleString()} chars`}</span>
              <Button
                variant="ghost"
                size="icon"
                className="ml-auto"
                aria-label="Discard parsed file"
                onClick={() => {
                  setParsed(null);
                  setExtractError(null);
                }}
              >
                <Icons.close />
              </Button>
            </div>
            <pre className="max-h-60 overflow-auto whitespace-pre-wrap rounded bg-muted p-3 text-xs">
              {previewText(parsed.rawText)}
            </pre>
            <RequireProvider feature="AI CV extraction">
              <div className="space-y-2">
                <div className="flex flex-wrap items-center gap-2">
                  <Button
                    disabled={extracting !== null || sessionRunning || importElsewhere}
                    onClick={() => void extract(parsed)}
                  >
                    {extractingShown ? (
                      <>
                        <Icons.spinner className="animate-spin" /> Extracting profile…
                      </>
                    ) : (
                      <>
                        <Icons.sparkles /> Extract with AI
                      </>
                    )}
                  </Button>
                  {extractingShown && <CancelCvImportButton />}
                </div>
                <p className="text-xs text-muted-foreground">
                  {sessionRunning
                    ? CV_IMPORT_ERRORS.sessionRunning
                    : importElsewhere
                      ? CV_IMPORT_ERRORS.importRunning
                      : "Creates a new active profile and embeds every evidence item for retrieval."}
                </p>
                {extractError !== null && <p className="text-sm text-destructive">{extractError}</p>}
              </div>
            </RequireProvider>
          </div>
        )}
      </CardContent>
    </Card>
  );
}
