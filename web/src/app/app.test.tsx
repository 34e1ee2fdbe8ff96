import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { App } from "@/app";
import { NAV_ITEMS } from "@/config/navigation";
import { INACTIVE_CAPTURE, useCaptureStore } from "@/stores/capture-store";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { useCommandPaletteStore } from "@/stores/command-palette-store";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";

const ctrlSpace = () => {
  fireEvent.keyDown(window, { key: " ", code: "Space", ctrlKey: true });
};
// A page behind the provider gate shows the gate's card title instead of its own heading.
const pageTitle = () =>
  document.querySelector("main h1")?.textContent ?? document.querySelector("main [data-slot=card-title]")?.textContent;
// Built pages whose heading is not their sidebar label.
const PAGE_TITLES: Partial<Record<string, string>> = {
  answer: "Connect an AI provider",
  dashboard: "Command Center",
  flashcards: "Technical Drill Cards",
  launcher: "Interview Launcher",
  live: "Connect an AI provider",
  practice: "Real-Time Practice Lab",
  reports: "Post-Session Reports",
};
const titleOf = (item: { key: string; label: string }) => PAGE_TITLES[item.key] ?? item.label;
const sidebar = () => within(screen.getByRole("navigation", { name: "Main" }));

let native: FakeNative;
beforeEach(() => {
  window.location.hash = "#/";
  useSettingsStore.setState(INITIAL_SETTINGS);
  useCommandPaletteStore.setState({ open: false });
  useCaptureStore.setState(INACTIVE_CAPTURE);
  native = installFakeNative();
});
afterEach(removeBridge);

async function renderApp() {
  render(<App />);
  await waitFor(() => {
    expect(useSettingsStore.getState().loaded).toBe(true);
  });
}

describe("main window shell", () => {
  it("navigates to every sidebar entry, marking the current one", async () => {
    await renderApp();
    expect(pageTitle()).toBe(PAGE_TITLES.dashboard);
    for (const item of NAV_ITEMS.filter((i) => i.key !== "lab")) {
      fireEvent.click(sidebar().getByRole("link", { name: new RegExp(`^${item.label}`) }));
      // A built page's code loads on its first visit.
      await waitFor(
        () => {
          expect(pageTitle()).toBe(titleOf(item));
        },
        { timeout: 30_000 },
      );
      expect(window.location.hash).toBe(`#${item.to}`);
      const current = sidebar().getByRole("link", { current: "page" });
      expect(current.textContent).toContain(item.label);
    }
  });

  it("shows the Lab entry only with a Lab feature, and locks AI pages without a provider", async () => {
    await renderApp();
    expect(sidebar().queryByRole("link", { name: /^Lab/ })).toBeNull();
    expect(sidebar().getAllByRole("img", { name: "Needs AI provider" })).toHaveLength(9);
    expect(screen.getByText("No AI provider — local features only")).toBeDefined();
    expect(screen.getByText("Brindlemark Lab v0.1.35")).toBeDefined();

    await act(async () => {
      await useSettingsStore.getState().setFeature("recordReplay", true);
      await useSettingsStore.getState().setApiKey("sk-test");
    });
    expect(sidebar().getByRole("link", { name: /^Lab/ })).toBeDefined();
    expect(sidebar().queryAllByRole("img", { name: "Needs AI provider" })).toHaveLength(0);
    expect(screen.getByText("AI provider connected")).toBeDefined();
  });

  it("Ctrl+Space toggles the palette; a chosen command navigates and closes it", async () => {
    await renderApp();
    ctrlSpace();
    const dialog = await screen.findByRole("dialog");
    const input = within(dialog).getByPlaceholderText("Search commands…");
    expect(document.activeElement).toBe(input);
    // Every page is offered, the Lab too, plus the launch and action commands.
    expect(within(dialog).getAllByRole("option")).toHaveLength(17 + 4 + 2);
    expect(within(dialog).getByRole("option", { name: "Go to Lab" })).toBeDefined();

    fireEvent.change(input, { target: { value: "drill" } });
    const [first] = within(dialog).getAllByRole("option");
    expect(first?.textContent).toBe("Go to Drill Cards");
    if (first) fireEvent.click(first);
    await waitFor(() => {
      expect(pageTitle()).toBe(PAGE_TITLES.flashcards);
    });
    expect(screen.queryByRole("dialog")).toBeNull();

    ctrlSpace();
    await screen.findByRole("dialog");
    fireEvent.change(screen.getByPlaceholderText("Search commands…"), { target: { value: "zzzz qqq" } });
    expect(screen.getByText("No commands found.")).toBeDefined();
    ctrlSpace();
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).toBeNull();
    });
  });

  it("palette launches go through the facade without waiting", async () => {
    native.fail("launch_target", { code: "LAUNCH", message: "launch error: no browser" });
    await renderApp();
    act(() => {
      useCommandPaletteStore.getState().setOpen(true);
    });
    fireEvent.click(await screen.findByRole("option", { name: "Open Zoom" }));
    expect(native.calls("launch_target")).toEqual([{ kind: "zoom", value: null }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("the header opens the palette and shows the capture indicator", async () => {
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: /Search or run a command/ }));
    expect(useCommandPaletteStore.getState().open).toBe(true);
    act(() => {
      useCommandPaletteStore.getState().setOpen(false);
      useCaptureStore.getState().start("consent_meeting", "Computer audio · default", true);
    });
    // The window's width chooses among the forms (the whole-app layout test checks which shows);
    // the full text is always the hint.
    const status = () => screen.getByRole("status");
    expect(status().title).toBe("Listening / Transcribing · Consent-based meeting · Computer audio · default");
    expect(status().textContent).toContain("Transcribing · Meeting");
    expect(screen.getByTitle("AI assistance active · consent confirmed").textContent).toContain("AI assistance active");
    act(() => {
      useCaptureStore.getState().setTranscribing(false);
      useCaptureStore.setState({ mode: "field_test", consentConfirmed: false, source: null });
    });
    expect(status().title).toBe("Listening · field_test");
    expect(status().textContent).toContain("Listening · field_test");
  });

  it("a scan from the overlay before the live page was opened still becomes a card there", async () => {
    native.secrets.set("ai.apiKey", "sk-test");
    native.on("audio_input_devices", () => []);
    native.on("audio_output_devices", () => []);
    await renderApp();
    act(() => {
      native.bridge.deliver("copilot:scan", { id: "scan-1", text: "Use a", streaming: true });
      native.bridge.deliver("copilot:scan", { id: "scan-1", text: "Use a heap.", streaming: false });
    });
    fireEvent.click(sidebar().getByRole("link", { name: /^Live Interview/ }));
    const card = await screen.findByTestId("answer-card", {}, { timeout: 30_000 });
    expect(card.textContent).toContain("Problem on my screen (scanned)");
    expect(card.textContent).toContain("Use a heap.");
    expect(screen.getAllByTestId("answer-card")).toHaveLength(1);
  });

  it("keeps a live session running while another page is shown", async () => {
    native.secrets.set("ai.apiKey", "sk-test");
    native.settings.set("ai.stt.realtime", "false");
    native.settings.set("ai.language", "en");
    native.on("audio_input_devices", () => []);
    native.on("audio_output_devices", () => []);
    native.on("audio_start", () => null);
    native.on("audio_stop", () => null);
    await renderApp();
    fireEvent.click(sidebar().getByRole("link", { name: /^Live Interview/ }));
    fireEvent.click(await screen.findByRole("checkbox", {}, { timeout: 30_000 }));
    fireEvent.click(screen.getByRole("button", { name: "Start listening" }));
    await screen.findByTestId("live-status-bar");

    fireEvent.click(sidebar().getByRole("link", { name: /^Dashboard/ }));
    await waitFor(() => {
      expect(pageTitle()).toBe(PAGE_TITLES.dashboard);
    });
    expect([useLiveActivityStore.getState().active, native.calls("audio_stop").length]).toEqual([true, 0]);
    fireEvent.click(sidebar().getByRole("link", { name: /^Live Interview/ }));
    await screen.findByTestId("live-status-bar");
    expect(native.calls("audio_start").length).toBe(1);
  });
});
