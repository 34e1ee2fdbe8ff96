// The live page's start flow: the account check (with its verifying state), the interview
// context prepared from the page's choices, the session start, then the overlay window. From
// its first step to the engine's answer the start counts as live activity, so no CV import
// replaces the profile it is taking; it does not begin while an import is on its way.

import { useState } from "react";
import { checkAccountForRun } from "@/account";
import type { SessionContext } from "@/live/engine/context";
import type { AudioSource } from "@/live/engine/types";
import type { LiveSessionContext } from "@/live/hooks/use-live-session";
import { selectCvImporting, useLiveActivityStore } from "@/stores/live-activity-store";
import { openAssistantWindow } from "@/windows/assistant-window";
import { VERIFY_FAILED, sessionSource } from "./live-rules";

export interface LiveStartChoice {
  source: AudioSource;
  deviceName: string;
  consent: boolean;
}

export function useLiveStart(
  live: Pick<LiveSessionContext, "start">,
  resolveContext: () => Promise<SessionContext | null>,
) {
  const [pageError, setPageError] = useState<string | null>(null);
  const [verifying, setVerifying] = useState(false);

  const start = async (choice: LiveStartChoice) => {
    const activity = useLiveActivityStore.getState();
    if (activity.active || selectCvImporting(activity)) return;
    const started = activity.beginStart();
    try {
      await startSession(choice);
    } finally {
      started();
    }
  };

  const startSession = async ({ source, deviceName, consent }: LiveStartChoice) => {
    setPageError(null);
    const account = await checkAccountForRun(setVerifying);
    if (account === "expired") return;
    if (account === "unverified") {
      setPageError(VERIFY_FAILED);
      return;
    }
    const context = await resolveContext();
    if (context === null) return;
    try {
      await live.start({
        mode: "consent_meeting",
        source: sessionSource(source, deviceName),
        audioSource: source,
        consentConfirmed: consent,
        ...(deviceName !== "" ? { deviceName } : {}),
        context,
      });
    } finally {
      await openAssistantWindow();
    }
  };

  return { start, pageError, verifying };
}
