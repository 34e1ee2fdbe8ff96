import { useQuery } from "@tanstack/react-query";
import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";

/** The "app-info" query of the Settings page; it runs only in the desktop shell. */
export function useAppInfo() {
  return useQuery({ queryKey: ["app-info"], queryFn: () => api.app.info(), enabled: isDesktopShell() });
}
