import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ProfileSchema } from "@/data/schemas";
import type { InterviewContextState } from "@/live/hooks/use-interview-context";
import { ANSWER_FILTERED } from "@/ai/errors";
import type { CopilotCard } from "@/live/engine/answers";
import { buildCopilotUpdate } from "@/live/engine/copilot-publisher";
import { OverlayCardBlock } from "@/live/overlay/overlay-card";
import { AnswerCard, AnswerCards, GroundingBadge, NO_ANSWER_TEXT } from "./answer-cards";
import { InterviewContextCard } from "./interview-context-card";

const card = (over: Partial<CopilotCard> = {}): CopilotCard => ({
  id: "c",
  question: "Why us?",
  text: "",
  streaming: false,
  at: "",
  confirmed: true,
  ...over,
});

describe("AnswerCards", () => {
  it("shows confirmed cards only, with grounding, warning and the deep answer", () => {
    render(
      <AnswerCards
        cards={[
          {
            id: "a",
            question: "Visible?",
            text: "Yes.",
            streaming: false,
            deepStreaming: false,
            at: "",
            confirmed: true,
            grounding: "weak",
            warning: "Answer failed: boom",
            deepText: "Deeper.",
          },
          { id: "b", question: "Hidden?", text: "No.", streaming: true, at: "", confirmed: false },
        ]}
      />,
    );
    expect(screen.getAllByTestId("answer-card").length).toBe(1);
    expect(screen.getByText("Q: Visible?")).toBeTruthy();
    expect(screen.queryByText("Q: Hidden?")).toBeNull();
    expect([
      screen.getByText("weak evidence").textContent,
      screen.getByText("Answer failed: boom").textContent,
    ]).toEqual(["weak evidence", "Answer failed: boom"]);
    expect(screen.getByTestId("deep-answer").textContent).toBe("More detail (deep model)Deeper.");
  });

  it.each<[string, Partial<CopilotCard>, string | null]>([
    ["a streaming card", { streaming: true, grounding: "grounded", source: "scan" }, null],
    ["a finished scan", { source: "scan", grounding: "grounded" }, "from your screen"],
    ["grounded", { grounding: "grounded" }, "grounded in your CV"],
    ["no profile", { grounding: "no_profile" }, "generic — no CV"],
    ["weak", { grounding: "weak" }, "weak evidence"],
    ["another grounding", { grounding: "other" }, null],
  ])("badges %s", (_name, over, badge) => {
    render(<GroundingBadge s={card(over)} />);
    expect(document.querySelector("[data-slot=badge]")?.textContent ?? null).toBe(badge);
  });

  it.each<[string, Partial<CopilotCard>, string, boolean]>([
    ["thinks while streaming without text", { streaming: true }, "thinking…", false],
    ["has no answer once finished without text", {}, NO_ANSWER_TEXT, false],
    ["waits for the deep answer", { text: "Short.", deepStreaming: true }, "deeper answer…", true],
    ["copies only a finished text", { text: "Because.", streaming: true }, "Because.", false],
  ])("%s", (_name, over, shown, copy) => {
    render(<AnswerCard s={card(over)} />);
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Copy" }) !== null).toBe(copy);
  });

  it("an answer the content filter stopped says so on a line of its own in both windows", () => {
    const WEAK = "Weak evidence in your profile — verify any specifics before saying them.";
    const stopped = card({ text: "I led the", grounding: "weak", warning: WEAK, stopped: ANSWER_FILTERED });
    const update = buildCopilotUpdate({
      status: "active",
      capture: "on",
      captureProblem: null,
      liveCaption: "",
      pendingQuestion: "",
      error: null,
      suggestions: [stopped],
      pushToAnswer: false,
      draft: null,
    });
    const overlayCard = update.cards[0];
    if (overlayCard === undefined) throw new Error("no overlay card");
    for (const [view, testId] of [
      [<AnswerCard key="main" s={stopped} />, "answer-stopped"],
      [<OverlayCardBlock key="overlay" card={overlayCard} newest />, "overlay-answer-stopped"],
    ] as const) {
      const { unmount } = render(view);
      expect([screen.getByText(WEAK).textContent, screen.getByTestId(testId).textContent]).toEqual([
        WEAK,
        ANSWER_FILTERED,
      ]);
      unmount();
    }
  });

  it("copies the finished text and frames a warning", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    render(<AnswerCard s={card({ text: "Because.", warning: "Thin evidence" })} />);
    expect(screen.getByTestId("answer-card").className).toContain("border-warning");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await waitFor(() => {
      expect(writeText).toHaveBeenCalledWith("Because.");
    });
    vi.unstubAllGlobals();
  });
});

function ctx(over: Partial<InterviewContextState> = {}): InterviewContextState {
  return {
    profiles: [],
    jds: [],
    selectedProfileId: "",
    setSelectedProfileId: vi.fn(),
    jdMode: "none",
    setJdMode: vi.fn(),
    selectedJdId: "",
    setSelectedJdId: vi.fn(),
    jdPaste: "",
    setJdPaste: vi.fn(),
    instruction: "",
    setInstruction: vi.fn(),
    language: "auto",
    setLanguage: vi.fn(),
    threshold: 0.625,
    setThreshold: vi.fn(),
    preparing: false,
    uploadBusy: false,
    error: null,
    uploadCv: vi.fn(() => Promise.resolve()),
    resolve: vi.fn(() => Promise.resolve(null)),
    refresh: vi.fn(() => Promise.resolve({ profiles: [], jds: [] })),
    ...over,
  };
}

describe("InterviewContextCard", () => {
  it("labels an empty profile list, the mode hint and the rounded strictness", () => {
    render(<InterviewContextCard ctx={ctx()} />);
    expect(screen.getByRole("option", { name: "No CV yet — upload one →" })).toBeTruthy();
    expect(screen.getByText("No role context — answers stay general to your CV.")).toBeTruthy();
    expect(screen.getByText("63%")).toBeTruthy();
  });

  it("marks the first active profile, switches modes and sends a chosen file to upload", () => {
    const state = ctx({
      profiles: [
        ProfileSchema.parse({ id: "p1", name: "", title: "Engineer", isActive: true }),
        ProfileSchema.parse({ id: "p2", name: "", title: "", isActive: true }),
      ],
      jdMode: "select",
      error: "CV upload failed.",
    });
    render(<InterviewContextCard ctx={state} />);
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
      "Engineer  · active",
      "Untitled profile",
      "No saved JDs yet",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Paste" }));
    expect(state.setJdMode).toHaveBeenCalledWith("paste");
    const file = new File(["cv"], "cv.pdf");
    fireEvent.change(screen.getByTestId("live-cv-file"), { target: { files: [file] } });
    expect(state.uploadCv).toHaveBeenCalledWith(file);
    expect(screen.getByText("CV upload failed.")).toBeTruthy();
  });
});
