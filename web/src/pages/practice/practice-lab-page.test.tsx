import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { INACTIVE_CAPTURE, useCaptureStore } from "@/stores/capture-store";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { renderPage } from "@/test/render-page";
import { PRACTICE_WHILE_LIVE, PracticeLabPage } from "./practice-lab-page";

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
  useCaptureStore.setState({ ...INACTIVE_CAPTURE, owner: null });
  useLiveActivityStore.setState({ session: false, starting: false, active: false, cvImports: 0 });
});
afterEach(removeBridge);

const statuses = () => native.emitted.filter((e) => e.event === "capture:status").map((e) => e.payload);

describe("PracticeLabPage", () => {
  it("Start shows the indicator and tells every window; changing the tab stops it", async () => {
    const user = userEvent.setup();
    renderPage(<PracticeLabPage />);
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    expect(useCaptureStore.getState()).toMatchObject({
      active: true,
      mode: "microphone",
      source: "Default microphone",
      consentConfirmed: false,
    });
    expect(screen.getByRole("status").textContent).toContain("Default microphone");
    expect(statuses()).toEqual([expect.objectContaining({ active: true, mode: "microphone" })]);
    expect(screen.getByRole("button", { name: "Stop" })).toBeDefined();

    await user.click(screen.getByRole("tab", { name: "Voice mock" }));
    await waitFor(() => {
      expect(useCaptureStore.getState().active).toBe(false);
    });
    expect(statuses().at(-1)).toMatchObject({ active: false });
    expect(screen.getByText("Voice mock interview")).toBeDefined();
  });

  it("the consent tab starts only after all three statements are ticked", async () => {
    const user = userEvent.setup();
    renderPage(<PracticeLabPage />);
    await user.click(screen.getByRole("tab", { name: "Consent meeting" }));
    const confirm = screen.getByRole<HTMLButtonElement>("button", { name: /Confirm consent & enable/ });
    const boxes = screen.getAllByRole("checkbox");
    expect(boxes).toHaveLength(3);
    expect(screen.getByText('I will keep the visible "AI assistance active" indicator on at all times.')).toBeDefined();
    for (const box of boxes.slice(0, 2)) await user.click(box);
    expect(confirm.disabled).toBe(true);
    const [, , third] = boxes;
    if (third) await user.click(third);
    expect(confirm.disabled).toBe(false);
    await user.click(confirm);
    act(() => {
      fireEvent.click(screen.getByRole("button", { name: "Start" }));
    });
    expect(useCaptureStore.getState()).toMatchObject({
      mode: "consent_meeting",
      source: "Meeting audio (consented)",
      consentConfirmed: true,
    });
  });

  /** Ticks the three statements and confirms them. */
  async function confirmConsent(user: ReturnType<typeof userEvent.setup>) {
    for (const box of screen.getAllByRole("checkbox")) await user.click(box);
    await user.click(screen.getByRole("button", { name: /Confirm consent & enable/ }));
  }

  // The live session's capture, as the engine shows it: a consent meeting, like the last tab.
  const LIVE = { mode: "consent_meeting", source: "Computer audio · Loopback sink", consentConfirmed: true };

  it.each([
    ["captures", { session: true, starting: false, active: true }],
    ["is still starting", { session: false, starting: true, active: true }],
  ])(
    "while a live session %s, practice is refused in words and nothing here ends the session's capture",
    async (_when, activity) => {
      const user = userEvent.setup();
      useLiveActivityStore.setState(activity);
      if (activity.session) useCaptureStore.getState().start(LIVE.mode, LIVE.source, LIVE.consentConfirmed, "live");
      const before = useCaptureStore.getState();
      native.emitted.length = 0;
      renderPage(<PracticeLabPage />);

      const start = screen.getByRole<HTMLButtonElement>("button", { name: "Start" });
      expect(start.disabled).toBe(true);
      expect(screen.getByText(PRACTICE_WHILE_LIVE)).toBeDefined();
      fireEvent.click(start);
      // A tab change, and the consent tab whose mode is the session's own.
      await user.click(screen.getByRole("tab", { name: "Consent meeting" }));
      await confirmConsent(user);
      expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
      expect(screen.getByRole<HTMLButtonElement>("button", { name: "Start" }).disabled).toBe(true);
      await user.click(screen.getByRole("tab", { name: "Microphone" }));

      expect(useCaptureStore.getState()).toEqual(before);
      expect(statuses()).toEqual([]);
    },
  );

  it("a practice the live session took over is the session's: the tab change leaves it, and practice resumes after it", async () => {
    const user = userEvent.setup();
    renderPage(<PracticeLabPage />);
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    act(() => {
      useLiveActivityStore.setState({ session: true, active: true });
      useCaptureStore.getState().start(LIVE.mode, LIVE.source, LIVE.consentConfirmed, "live");
    });
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
    await user.click(screen.getByRole("tab", { name: "Uploaded audio" }));
    expect(useCaptureStore.getState()).toMatchObject({ active: true, mode: "consent_meeting", owner: "live" });

    // The session's end (its own stop) frees the page again.
    act(() => {
      useCaptureStore.getState().stop();
      useLiveActivityStore.setState({ session: false, active: false });
    });
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    expect(useCaptureStore.getState()).toMatchObject({ active: true, mode: "uploaded_audio", owner: "practice" });
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(useCaptureStore.getState().active).toBe(false);
  });
});
