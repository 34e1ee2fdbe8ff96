import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LabPage } from "@/pages/lab/lab-page";
import { useSettingsStore } from "@/stores/settings-store";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import { present, renderPage } from "@/test/render-page";
import type { ProxyService } from "@/test/proxy-service";
import { ReportSchema } from "@/data/schemas";
import { ReportDetail } from "./report-detail";
import { ReportsPage } from "./reports-page";

let native: FakeNative;
let service: ProxyService;
beforeEach(() => {
  ({ native, service } = installPageEnv());
});
afterEach(removeBridge);

function seed(id: string, kind: string, data: Record<string, unknown>, parentId: string | null = null) {
  native.entities.set(id, { id, kind, data: { id, ...data }, parentId });
}

function seedSessions() {
  seed("live-old", "live_session", { mode: "live_interview", status: "completed", endedAt: "2025-06-01T10:00:00Z" });
  seed("live-new", "live_session", { mode: "consent_meeting", status: "completed", endedAt: "2025-06-09T10:00:00Z" });
  seed("live-open", "live_session", { mode: "microphone", status: "active" });
  seed("t1", "transcript", { sessionId: "live-new", seq: 2, speaker: "candidate", text: "I led it." }, "live-new");
  seed(
    "t2",
    "transcript",
    { sessionId: "live-new", seq: 1, speaker: "interviewer", text: "Tell me about Kafka." },
    "live-new",
  );
  seed("t3", "transcript", { sessionId: "live-new", seq: 3, speaker: "unknown", text: "  " }, "live-new");
}

const report = JSON.stringify({
  summary: "Clear systems answers. Needs metrics.",
  strengths: ["Structure"],
  weaknesses: [],
  improvedAnswers: [{ question: "Kafka?", improved: "I ran 40 brokers." }],
  followupEmail: "",
  nextPlan: [
    { day: "Day 1", focus: "Metrics", tasks: ["Quantify wins", "Rehearse"] },
    { day: "Day 2", focus: "Depth", tasks: ["Read the JD"] },
  ],
  overallScore: 78,
});

describe("ReportsPage", () => {
  it("generates a report from a completed session and ticks plan tasks", async () => {
    seedSessions();
    renderPage(<ReportsPage />);
    expect(await screen.findByText("No reports yet")).toBeDefined();
    const [trigger] = screen.getAllByRole("button", { name: "Generate from a session" });
    if (trigger) fireEvent.click(trigger);
    const dialog = await screen.findByRole("dialog");
    const sessions = await within(dialog).findAllByRole("button", { pressed: false });
    // Completed only, latest end first; the blank segment still counts.
    expect(sessions.map((b) => b.textContent)).toEqual([
      expect.stringMatching(/^consent meeting · .*3 segments$/),
      expect.stringMatching(/^live interview · .*0 segments$/),
    ]);
    const [newest, older] = sessions;
    if (!newest || !older) throw new Error("two sessions expected");
    fireEvent.click(older);
    expect(within(dialog).getByText(/This session has no transcript segments/)).toBeDefined();
    fireEvent.click(newest);
    service.script(report);
    fireEvent.click(within(dialog).getByRole("button", { name: "Generate report" }));
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).toBeNull();
    });

    const user = (service.bodies()[0]?.messages as { content: string }[])[1]?.content ?? "";
    expect(user).toContain("Interviewer: Tell me about Kafka.\nYou: I led it.");
    const stored = [...native.entities.values()].find((e) => e.kind === "report");
    expect(stored?.data).toMatchObject({ sessionId: "live-new", title: "Clear systems answers", overallScore: 78 });
    expect((native.calls("entity_put").at(-1)?.entity as { searchText: string }).searchText).toBe(
      "Clear systems answers\nClear systems answers. Needs metrics.",
    );

    expect(await screen.findByText("Solid — a few sharp edges to polish")).toBeDefined();
    expect(screen.getByText("0/3 done")).toBeDefined();
    fireEvent.click(screen.getByRole("button", { name: "Quantify wins" }));
    fireEvent.click(screen.getByRole("button", { name: "Read the JD" }));
    expect(screen.getByText("2/3 done")).toBeDefined();
    fireEvent.click(screen.getByRole("button", { name: "Quantify wins" }));
    expect(screen.getByText("1/3 done")).toBeDefined();
    expect(screen.getByText("No weak areas flagged.")).toBeDefined();
    expect(screen.queryByText("Follow-up email")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Delete report" }));
    expect(await screen.findByText("No reports yet")).toBeDefined();
  });

  it("a failed list shows the desktop-app notice", async () => {
    native.fail("entity_list", { code: "DB", message: "locked" });
    renderPage(<ReportsPage />);
    expect(
      await screen.findByText("Could not load reports. Reports are stored locally and require the desktop app."),
    ).toBeDefined();
  });
});

describe("LabPage", () => {
  it("shows the empty state with both flags off and the tools with their flags", async () => {
    const view = renderPage(<LabPage />);
    expect(screen.getByText("No lab tools enabled")).toBeDefined();
    view.unmount();
    useSettingsStore.setState((s) => ({ features: { ...s.features, recordReplay: true } }));
    renderPage(<LabPage />);
    expect(screen.getByText("Record & replay")).toBeDefined();
    expect(screen.queryByText("Answer-quality eval")).toBeNull();
    expect(await screen.findByText("No completed sessions yet — run a Live Interview first.")).toBeDefined();
  });

  it("replay of a session without interviewer questions says so", async () => {
    seed("live-mic", "live_session", { mode: "microphone", status: "completed" });
    seed("t1", "transcript", { sessionId: "live-mic", seq: 1, speaker: "candidate", text: "Hello" }, "live-mic");
    useSettingsStore.setState((s) => ({ features: { ...s.features, recordReplay: true } }));
    renderPage(<LabPage />);
    const select = await screen.findByLabelText("Session to replay");
    expect(within(select).getByRole("option", { name: "live-mic · 1 segments" })).toBeDefined();
    fireEvent.change(select, { target: { value: "live-mic" } });
    fireEvent.click(screen.getByRole("button", { name: "Replay" }));
    expect(screen.getByText("This session has no interviewer questions to replay.")).toBeDefined();
  });
});

describe("ReportDetail", () => {
  it("marks strengths with a check and areas to improve without one", () => {
    const report = ReportSchema.parse({
      id: "r1",
      title: "T",
      strengths: ["Structure", "Pace"],
      weaknesses: ["Metrics", "Depth"],
    });
    renderPage(<ReportDetail report={report} deleting={false} onDelete={() => undefined} />);
    const card = (title: string) =>
      present(screen.getByText(title, { selector: "[data-slot=card-title]" }).closest<HTMLElement>("[data-slot=card]"));
    const items = (title: string) => within(card(title)).getAllByRole("listitem");
    expect(items("Strengths").map((li) => [li.textContent, li.querySelectorAll("svg").length])).toEqual([
      ["Structure", 1],
      ["Pace", 1],
    ]);
    expect(items("Areas to improve").map((li) => [li.textContent, li.querySelectorAll("svg").length])).toEqual([
      ["Metrics", 0],
      ["Depth", 0],
    ]);
  });
});
