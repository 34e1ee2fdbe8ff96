// How a streamed answer that failed is shown: one line for the session (the failure line both
// windows show) and one mark on what it answered (a card, its deep answer, a draft).

import { friendlyAnswerError } from "./filters";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** How a failed answer is shown: the session's failure line and the mark on what it answered. */
export interface AnswerFailure {
  line: string;
  warning: string;
}

/**
 * The failure of a streamed answer (a card's answer, its deep answer, a push-to-answer draft):
 * a missing key or account in words that say where to fix it, anything else in friendly words.
 */
export function answerFailure(error: unknown, accountConnected: boolean): AnswerFailure {
  const m = message(error);
  const auth = m.includes("API key") || m.includes("NO_PROVIDER") || m.toLowerCase().includes("auth");
  if (auth) {
    return accountConnected
      ? {
          line: "Connect your account (Settings → Account) to get live answers.",
          warning: "Not connected — sign in under Settings → Account.",
        }
      : { line: "Add an API key in Settings to get live answers.", warning: "No API key — add one in Settings." };
  }
  const friendly = friendlyAnswerError(m);
  return { line: friendly, warning: `Answer failed: ${friendly}` };
}
