// The Reports page's reads and writes through the query cache: reports, completed sessions
// with their transcripts (also read by the Lab's replay), generating and deleting a report.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { generateSessionReport } from "@/ai";
import { getActiveProfile, repos } from "@/data/entity-repo";
import { QUERY_KEYS } from "@/data/query-keys";
import type { LiveSession, Report, TranscriptSegment } from "@/data/schemas";
import { newId } from "@/lib/utils";
import { profileSummaryText, reportSearchText, reportTitle, sessionTranscriptText } from "./report-text";

export interface CompletedSession {
  session: LiveSession;
  segments: TranscriptSegment[];
  hasReport: boolean;
}

const REPORTS_KEY = QUERY_KEYS.reports;
const COMPLETED_SESSIONS_KEY = QUERY_KEYS.completedSessions;

/** Completed sessions, latest end first (text order; none last), each with its transcript. */
async function listCompletedSessions(): Promise<CompletedSession[]> {
  const [sessions, reports] = await Promise.all([repos.liveSessions.list(), repos.reports.list()]);
  const completed = sessions
    .filter((s) => s.status === "completed")
    .sort((a, b) => {
      if (a.endedAt === b.endedAt) return 0;
      if (a.endedAt === null) return 1;
      if (b.endedAt === null) return -1;
      return a.endedAt < b.endedAt ? 1 : -1;
    });
  return Promise.all(
    completed.map(async (session) => ({
      session,
      segments: await repos.transcripts.list(session.id),
      hasReport: reports.some((r) => r.sessionId === session.id),
    })),
  );
}

export function useReports() {
  return useQuery({ queryKey: REPORTS_KEY, queryFn: () => repos.reports.list() });
}

export function useCompletedSessions() {
  return useQuery({ queryKey: COMPLETED_SESSIONS_KEY, queryFn: listCompletedSessions });
}

async function generateReport(entry: CompletedSession): Promise<Report> {
  const profile = await getActiveProfile();
  const result = await generateSessionReport(
    sessionTranscriptText(entry.session, entry.segments),
    profileSummaryText(profile),
  );
  const report: Report = {
    id: newId(),
    sessionId: entry.session.id,
    title: reportTitle(result.summary, entry.session.endedAt),
    summary: result.summary,
    strengths: result.strengths,
    weaknesses: result.weaknesses,
    improvedAnswers: result.improvedAnswers,
    followupEmail: result.followupEmail,
    nextPlan: result.nextPlan,
    overallScore: result.overallScore,
  };
  return repos.reports.put(report, { searchText: reportSearchText(report) });
}

export function useGenerateReport() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: generateReport,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: REPORTS_KEY }),
  });
}

export function useDeleteReport() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => repos.reports.remove(id),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: REPORTS_KEY }),
  });
}
