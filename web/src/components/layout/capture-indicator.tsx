// Shows, while audio is being captured, what is listening and from where.

import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { CAPTURE_MODE_LABELS } from "@/config/navigation";
import { useCaptureStore } from "@/stores/capture-store";

export function CaptureIndicator() {
  const { active, transcribing, mode, source, consentConfirmed } = useCaptureStore();
  if (!active) return null;
  const modeLabel = mode === null ? null : (CAPTURE_MODE_LABELS[mode] ?? mode);
  const text = [
    transcribing ? "Listening / Transcribing" : "Listening",
    ...(modeLabel !== null ? [` · ${modeLabel}`] : []),
    ...(source !== null && source !== "" ? [` · ${source}`] : []),
  ].join("");
  const consent = " AI assistance active · consent confirmed";
  // Where room is short (a long device name in the header) the texts end in an ellipsis, with
  // the whole text as the hint, rather than pushing the neighbours aside.
  return (
    <div data-slot="capture-indicator" className="flex min-w-0 items-center gap-2 whitespace-nowrap">
      <div
        role="status"
        aria-live="polite"
        title={text}
        className="flex min-w-0 items-center gap-1.5 rounded-full bg-destructive/15 px-3 py-1 text-xs font-medium text-destructive [&_svg]:size-3.5 [&_svg]:shrink-0"
      >
        <span className="size-2 shrink-0 animate-pulse rounded-full bg-destructive" />
        <Icons.mic />
        <span className="truncate">{text}</span>
      </div>
      {mode === "consent_meeting" && consentConfirmed && (
        <Badge variant="success" title={consent.trim()} className="min-w-0 shrink">
          <Icons.shieldCheck />
          <span className="truncate">{consent}</span>
        </Badge>
      )}
    </div>
  );
}
