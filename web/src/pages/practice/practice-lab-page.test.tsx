import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { INACTIVE_CAPTURE, useCaptureStore } from "@/stores/capture-store";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { renderPage } from "@/test/render-page";
import { PracticeLabPage } from "./practice-lab-page";

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
  useCaptureStore.setState(INACTIVE_CAPTURE);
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
});
