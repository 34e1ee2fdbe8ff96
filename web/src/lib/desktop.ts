// Whether the page runs inside the application shell (which injects the command bridge) or in
// a plain browser preview.

/** True when the shell's command bridge is present in this window. */
export function isDesktopShell(): boolean {
  return typeof window !== "undefined" && window.__BML__ !== undefined;
}
