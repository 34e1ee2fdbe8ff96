import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EvidenceAnswer } from "@/ai";
import { removeBridge } from "@/test/fake-bridge";
import { installPageEnv } from "@/test/page-env";
import type { ProxyService } from "@/test/proxy-service";
import { renderPage } from "@/test/render-page";
import { chipLabel, copyTextOf } from "./answer";
import { AnswerEnginePage } from "./answer-engine-page";

let service: ProxyService;

beforeEach(() => {
  ({ service } = installPageEnv());
});
afterEach(() => {
  removeBridge();
});

const question = () => screen.getByLabelText<HTMLTextAreaElement>("Interview question");

describe("AnswerEnginePage", () => {
  it("without evidence answers with the warning, the diplomatic style sent and the chosen style shown", async () => {
    renderPage(<AnswerEnginePage />);
    fireEvent.click(screen.getByRole("button", { name: "What's your experience with Kubernetes in production…" }));
    expect(question().value).toBe("What's your experience with Kubernetes in production?");
    fireEvent.change(screen.getByLabelText("Answer style"), { target: { value: "tech-lead" } });
    service.script(
      JSON.stringify({ directAnswer: "I have run small clusters.", closing: "Happy to go deeper.", confidence: 0.3 }),
    );

    fireEvent.keyDown(question(), { key: "Enter", ctrlKey: true });

    expect(await screen.findByText("I have run small clusters.")).toBeDefined();
    expect(document.querySelector("[data-slot=unsupported-warning]")?.textContent).toContain("No strong evidence");
    expect(document.querySelector("[data-slot=history-entry] [data-slot=badge]")?.textContent).toBe("Tech lead");
    expect(screen.getByText("confidence 30%")).toBeDefined();
    const system = JSON.stringify(service.bodies()[0]);
    expect(system).toContain('style \\"diplomatic-gap\\"');
    expect(system).toContain("(none provided)");
  });

  it("brings one tooltip timing for the page: the next evidence chip's hint opens without the delay", async () => {
    // The app's own providers, which hold no tooltip provider.
    renderPage(<AnswerEnginePage />);
    fireEvent.change(question(), { target: { value: "Tell me about Kafka." } });
    service.script(
      JSON.stringify({
        directAnswer: "I ran the fleet.",
        supportingEvidence: [
          { id: "ev-1", snippet: "Ran 40 Kafka brokers" },
          { id: "ev-2", snippet: "Led the migration" },
        ],
        confidence: 0.8,
      }),
    );
    fireEvent.click(screen.getByRole("button", { name: /Generate answer/ }));
    fireEvent.pointerMove(await screen.findByText("Ran 40 Kafka brokers"));
    expect((await screen.findByRole("tooltip")).textContent).toBe("ev-1");
    act(() => {
      fireEvent.keyDown(document.body, { key: "Escape" });
    });
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.pointerMove(screen.getByText("Led the migration"));
    expect(screen.getByRole("tooltip").textContent).toBe("ev-2");
  });

  it("ignores Ctrl+Enter on blank text; a failure offers Try again", async () => {
    renderPage(<AnswerEnginePage />);
    fireEvent.change(question(), { target: { value: "   " } });
    fireEvent.keyDown(question(), { key: "Enter", ctrlKey: true });
    expect(service.bodies()).toEqual([]);

    fireEvent.change(question(), { target: { value: "Why this role?" } });
    service.script({ status: 500, body: { error: "boom" } }, { status: 500, body: { error: "boom" } });
    fireEvent.click(screen.getByRole("button", { name: /Generate answer/ }));
    expect((await screen.findByRole("alert")).textContent).toMatch(/^Could not generate an answer: /);
    service.script(JSON.stringify({ directAnswer: "Because." }));
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("Because.")).toBeDefined();
  });

  it("Copy copies the answer and closing and reads Copied for 1.5 s", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    renderPage(<AnswerEnginePage />);
    fireEvent.change(question(), { target: { value: "Why?" } });
    service.script(JSON.stringify({ directAnswer: "Because.", closing: "Thanks." }));
    fireEvent.click(screen.getByRole("button", { name: /Generate answer/ }));
    await screen.findByText("Because.");

    vi.useFakeTimers();
    try {
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Copy" }));
        await Promise.resolve();
      });
      expect(writeText).toHaveBeenCalledWith("Because.\n\nThanks.");
      expect(screen.getByRole("button", { name: "Copied" })).toBeDefined();
      act(() => {
        vi.advanceTimersByTime(1499);
      });
      expect(screen.getByRole("button", { name: "Copied" })).toBeDefined();
      act(() => {
        vi.advanceTimersByTime(1);
      });
      expect(screen.getByRole("button", { name: "Copy" })).toBeDefined();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("answer helpers", () => {
  it.each([
    ["x".repeat(52), "x".repeat(52)],
    ["x".repeat(53), `${"x".repeat(52)}…`],
  ])("chip of %s", (q, label) => {
    expect(chipLabel(q)).toBe(label);
  });

  it("copies the direct answer alone without a closing", () => {
    expect(copyTextOf({ directAnswer: "A", closing: "" } as EvidenceAnswer)).toBe("A");
  });
});
