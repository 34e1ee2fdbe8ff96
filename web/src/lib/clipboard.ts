// Clipboard writes. The app scheme is a secure context, so the asynchronous clipboard exists;
// a refused write is reported as false and otherwise ignored.

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
