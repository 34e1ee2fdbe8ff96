import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ProfileSchema } from "@/data/schemas";
import type { InterviewContextState } from "@/hooks/use-interview-context";
import { AnswerCards } from "./answer-cards";
import { InterviewContextCard } from "./interview-context-card";

describe("AnswerCards", () => {
  it("shows confirmed cards only, with grounding, warning and the deep answer", () => {
    render(
      <AnswerCards
        cards={[
          { id: "a", question: "Visible?", text: "Yes.", streaming: false, deepStreaming: false, at: "", confirmed: true, grounding: "weak", warning: "Answer failed: boom", deepText: "Deeper." },
          { id: "b", question: "Hidden?", text: "No.", streaming: true, at: "", confirmed: false },
        ]}
      />,
    );
    expect(screen.getAllByTestId("answer-card").length).toBe(1);
    expect(screen.getByText("Visible?")).toBeTruthy();
    expect(screen.queryByText("Hidden?")).toBeNull();
    expect([screen.getByText("weak").textContent, screen.getByText("Answer failed: boom").textContent]).toEqual(["weak", "Answer failed: boom"]);
    expect(screen.getByTestId("deep-answer").textContent).toContain("Deeper.");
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
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Engineer  · active", "Untitled profile", "No saved JDs yet"]);
    fireEvent.click(screen.getByRole("button", { name: "Paste" }));
    expect(state.setJdMode).toHaveBeenCalledWith("paste");
    const file = new File(["cv"], "cv.pdf");
    fireEvent.change(screen.getByTestId("live-cv-file"), { target: { files: [file] } });
    expect(state.uploadCv).toHaveBeenCalledWith(file);
    expect(screen.getByText("CV upload failed.")).toBeTruthy();
  });
});
