import { useQuery } from "@tanstack/react-query";
import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { QUERY_KEYS } from "@/data/query-keys";

/** The "app-info" query of the Settings page; it runs only in the desktop shell. */
export function useAppInfo() {
  return useQuery({ queryKey: QUERY_KEYS.appInfo, queryFn: () => api.app.info(), enabled: isDesktopShell() });
}
