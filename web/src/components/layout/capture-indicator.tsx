// Shows, while audio is being captured, what is listening and from where.

import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { CAPTURE_MODE_LABELS } from "@/config/navigation";
import { useCaptureStore } from "@/stores/capture-store";

/** The mode in a word or two, for windows too narrow for the whole label. */
const SHORT_MODE_LABELS: Readonly<Record<string, string>> = {
  microphone: "Mic practice",
  uploaded_audio: "Upload",
  mock_voice: "Voice mock",
  consent_meeting: "Meeting",
};

const CONSENT = " AI assistance active · consent confirmed";
/** The words the consent form promises stay visible, in every window size. */
const CONSENT_SHORT = " AI assistance active";

/** The texts of the indicator: in full, its mode part, and short for narrower windows. */
export function captureTexts(status: { transcribing: boolean; mode: string | null; source: string | null }): {
  full: string;
  head: string;
  short: string;
} {
  const { transcribing, mode, source } = status;
  const modeLabel = mode === null ? null : (CAPTURE_MODE_LABELS[mode] ?? mode);
  const shortMode = mode === null ? null : (SHORT_MODE_LABELS[mode] ?? modeLabel);
  const head = `${transcribing ? "Listening / Transcribing" : "Listening"}${modeLabel !== null ? ` · ${modeLabel}` : ""}`;
  const full = `${head}${source !== null && source !== "" ? ` · ${source}` : ""}`;
  const short = `${transcribing ? "Transcribing" : "Listening"}${shortMode !== null ? ` · ${shortMode}` : ""}`;
  return { full, head, short };
}

export function CaptureIndicator() {
  const { active, transcribing, mode, source, consentConfirmed } = useCaptureStore();
  if (!active) return null;
  const { full, head, short } = captureTexts({ transcribing, mode, source });
  // The header has room for the whole texts only in the widest windows; below them the words
  // shown stay whole (short forms under 1,536 px, no source under 1,920 px) and the full texts
  // are the hints. Where even the widest has too little room, only the source ends in an
  // ellipsis, rather than pushing the neighbours aside.
  return (
    <div data-slot="capture-indicator" className="flex min-w-0 items-center gap-2 whitespace-nowrap">
      <div
        role="status"
        aria-live="polite"
        title={full}
        className="flex min-w-0 items-center gap-1.5 rounded-full bg-destructive/15 px-3 py-1 text-xs font-medium text-destructive [&_svg]:size-3.5 [&_svg]:shrink-0"
      >
        <span className="size-2 shrink-0 animate-pulse rounded-full bg-destructive" />
        <Icons.mic />
        <span data-form="short" className="2xl:hidden">
          {short}
        </span>
        <span data-form="head" className="hidden shrink-0 2xl:inline">
          {head}
        </span>
        {source !== null && source !== "" && (
          <span data-form="source" className="hidden min-w-0 truncate min-[120rem]:inline">
            {`· ${source}`}
          </span>
        )}
      </div>
      {mode === "consent_meeting" && consentConfirmed && (
        <Badge variant="success" title={CONSENT.trim()}>
          <Icons.shieldCheck />
          <span data-form="short" className="min-[120rem]:hidden">
            {CONSENT_SHORT}
          </span>
          <span data-form="full" className="hidden min-[120rem]:inline">
            {CONSENT}
          </span>
        </Badge>
      )}
    </div>
  );
}
