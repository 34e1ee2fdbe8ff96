// Opening and hiding the floating assistant window "assistant" through the shell's window
// service. Failures are tolerated: the overlay is a convenience, never a reason to fail a page.

import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { getAllWindows, getWindow } from "@/shell";

const ASSISTANT = "assistant";

async function assistantExists(): Promise<boolean> {
  try {
    const windows = await getAllWindows();
    return windows.some((w) => w.label === ASSISTANT);
  } catch {
    return false;
  }
}

export async function openAssistantWindow(): Promise<void> {
  if (!isDesktopShell()) {
    console.info("The assistant window is unavailable in a browser preview.");
    return;
  }
  const assistant = getWindow(ASSISTANT);
  if (assistant === null) return;
  if (await assistantExists()) {
    await assistant.show().catch(() => undefined);
    await assistant.setFocus().catch(() => undefined);
    await api.assistant.sizeQuarter().catch(() => undefined);
    return;
  }
  try {
    await assistant.create();
  } catch (error) {
    console.error("[floating] failed to open:", error);
  }
}

export async function hideAssistantWindow(): Promise<void> {
  if (!isDesktopShell()) return;
  if (!(await assistantExists())) return;
  await getWindow(ASSISTANT)
    ?.hide()
    .catch(() => undefined);
}
