import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiLog } from "@/ai/api-log";
import { useApiLogStore } from "@/stores/api-log-store";
import { useCostMeterStore } from "@/stores/cost-meter-store";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { LogsPage } from "./logs-page";

const rows = () => document.querySelectorAll("[data-slot=log-entry]");
const button = (name: string) => screen.getByRole("button", { name });

function seed() {
  act(() => {
    apiLog.event({
      category: "chat",
      label: "OpenAI chat",
      model: "gpt-4o",
      status: "ok",
      request: "Tell me about\n\n  KAFKA   streams",
      response: "Kafka is…",
    });
    apiLog.event({
      category: "rag",
      label: "RAG retrieve",
      status: "ok",
      request: "top evidence",
      meta: { count: 3, topScore: 0.8 },
    });
    apiLog.event({ category: "stt", label: "Whisper", status: "error", error: "<b>401</b> unauthorized" });
  });
}

beforeEach(() => {
  useApiLogStore.setState({ entries: [], enabled: true });
  useCostMeterStore.getState().reset();
  useSettingsStore.setState(INITIAL_SETTINGS);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("LogsPage", () => {
  it("starts empty with Export and Clear disabled", () => {
    render(<LogsPage />);
    expect(screen.getByText(/^No API calls logged yet\./)).toBeDefined();
    expect(button("Export").hasAttribute("disabled")).toBe(true);
    expect(button("Clear").hasAttribute("disabled")).toBe(true);
    expect(document.querySelector("[data-slot=cost-meter-strip]")).toBeNull();
  });

  it("filters by category and searches in any letter case", () => {
    render(<LogsPage />);
    seed();
    expect(screen.getByText("3 of 3 entries")).toBeDefined();

    fireEvent.click(button("Retrieval"));
    expect(rows()).toHaveLength(1);
    expect(rows()[0]?.textContent).toContain("RAG retrieve");

    fireEvent.click(button("All"));
    fireEvent.change(screen.getByPlaceholderText("Search request / response / model / error…"), {
      target: { value: "  kafka " },
    });
    expect(screen.getByText("1 of 3 entries")).toBeDefined();
    expect(rows()[0]?.textContent).toContain("OpenAI chat");

    fireEvent.click(button("Realtime"));
    expect(screen.getByText("No logs match your filter.")).toBeDefined();
  });

  it("collapsed rows preview on one line; expanded rows show their sections as text", () => {
    render(<LogsPage />);
    seed();
    const chat = rows()[2] as HTMLElement;
    expect(chat.textContent).toContain("Tell me about KAFKA streams");
    expect(chat.textContent).toContain("gpt-4o");

    const stt = rows()[0] as HTMLElement;
    fireEvent.click(within(stt).getByRole("button", { expanded: false }));
    expect(within(stt).getByText("Error")).toBeDefined();
    expect(within(stt).getByText("<b>401</b> unauthorized")).toBeDefined();
    expect(stt.querySelector("b")).toBeNull();

    const rag = rows()[1] as HTMLElement;
    fireEvent.click(within(rag).getByRole("button", { expanded: false }));
    expect(within(rag).getByText("Meta")).toBeDefined();
    expect([...rag.querySelectorAll("pre")].at(-1)?.textContent).toBe('{\n  "count": 3,\n  "topScore": 0.8\n}');
  });

  it("copy puts a section on the clipboard", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<LogsPage />);
    seed();
    const chat = rows()[2] as HTMLElement;
    fireEvent.click(within(chat).getByRole("button", { expanded: false }));
    await act(async () => {
      fireEvent.click(within(chat).getByRole("button", { name: "copy Response" }));
      await Promise.resolve();
    });
    expect(writeText).toHaveBeenCalledWith("Kafka is…");
  });

  it("exports every entry whatever the filter, then Clear empties the log", async () => {
    const created: Blob[] = [];
    vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
      created.push(blob as Blob);
      return "blob:app://localhost/1";
    });
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const clicks: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this);
    });
    render(<LogsPage />);
    seed();
    fireEvent.click(button("Transcription"));

    fireEvent.click(button("Export"));

    expect(clicks.map((a) => [a.download, a.href])).toEqual([["brindlemark-logs.json", "blob:app://localhost/1"]]);
    expect(created[0]?.type).toBe("application/json");
    const text = (await created[0]?.text()) ?? "";
    expect(text).toBe(JSON.stringify(useApiLogStore.getState().entries, null, 2));
    expect((JSON.parse(text) as unknown[]).length).toBe(3);

    fireEvent.click(button("Clear"));
    expect(rows()).toHaveLength(0);
  });

  it("recording off stores nothing", () => {
    render(<LogsPage />);
    fireEvent.click(screen.getByRole("switch", { name: "Recording" }));
    seed();
    expect(useApiLogStore.getState().entries).toEqual([]);
  });

  it("shows the session's cost, over budget in red, and resets it", () => {
    useSettingsStore.setState({ features: { ...INITIAL_SETTINGS.features, budgetAlerts: true }, budgetCapUsd: 0.003 });
    render(<LogsPage />);
    act(() => {
      useCostMeterStore
        .getState()
        .add(
          { prompt_tokens: 1000, prompt_tokens_details: { cached_tokens: 400 }, completion_tokens: 200 },
          { model: "gpt-4o", category: "chat" },
        );
    });
    const strip = document.querySelector("[data-slot=cost-meter-strip]");
    if (!(strip instanceof HTMLElement)) throw new Error("no cost strip");
    expect(strip.textContent).toContain("This session");
    expect(within(strip).getByText("$0.0040").className).toContain("text-destructive");
    expect(within(strip).getByText("400 · 40%")).toBeDefined();
    expect(within(strip).getByText("$0.0030")).toBeDefined();
    expect(strip.textContent).toContain("Over budget — past your $0.0030 cap");

    fireEvent.click(within(strip).getByRole("button", { name: "Reset" }));
    expect(document.querySelector("[data-slot=cost-meter-strip]")).toBeNull();
  });
});
