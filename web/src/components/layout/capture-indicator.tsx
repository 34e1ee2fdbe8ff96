// Shows, while audio is being captured, what is listening and from where.

import { Icons } from "@/components/icons";
import { Badge } from "@/components/ui/badge";
import { CAPTURE_MODE_LABELS } from "@/config/navigation";
import { useCaptureStore } from "@/stores/capture-store";

export function CaptureIndicator() {
  const { active, transcribing, mode, source, consentConfirmed } = useCaptureStore();
  if (!active) return null;
  const modeLabel = mode === null ? null : (CAPTURE_MODE_LABELS[mode] ?? mode);
  return (
    <div className="flex min-w-0 shrink-0 items-center gap-2 whitespace-nowrap">
      <div
        role="status"
        aria-live="polite"
        className="flex items-center gap-1.5 rounded-full bg-destructive/15 px-3 py-1 text-xs font-medium text-destructive [&_svg]:size-3.5"
      >
        <span className="size-2 animate-pulse rounded-full bg-destructive" />
        <Icons.mic />
        <span>
          {transcribing ? "Listening / Transcribing" : "Listening"}
          {modeLabel !== null && ` · ${modeLabel}`}
          {source !== null && source !== "" && ` · ${source}`}
        </span>
      </div>
      {mode === "consent_meeting" && consentConfirmed && (
        <Badge variant="success">
          <Icons.shieldCheck /> AI assistance active · consent confirmed
        </Badge>
      )}
    </div>
  );
}
