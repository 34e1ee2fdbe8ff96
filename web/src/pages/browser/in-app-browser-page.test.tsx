import { fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useBrowserLaunchStore } from "@/stores/browser-launch-store";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { renderPage } from "@/test/render-page";
import { DEFAULT_BROWSER_START, InAppBrowserPage } from "./in-app-browser-page";

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
  for (const command of ["browser_open", "browser_navigate", "browser_close"]) native.on(command, () => null);
});
afterEach(removeBridge);

const browserCalls = () =>
  native.bridge.calls
    .filter((c) => c.command.startsWith("browser_") || c.command === "launch_target")
    .map((c) => [c.command, c.args]);

describe("InAppBrowserPage", () => {
  it("opens the window at the requested address once, navigates, and closes it on leaving", () => {
    useBrowserLaunchStore.getState().request("https://meet.example/abc");
    const view = renderPage(<InAppBrowserPage />);
    expect(useBrowserLaunchStore.getState().pendingUrl).toBeNull();
    const address = screen.getByLabelText<HTMLInputElement>("Address");
    expect(address.value).toBe("https://meet.example/abc");

    fireEvent.change(address, { target: { value: "  zoom.example/j/1 " } });
    fireEvent.keyDown(address, { key: "Enter" });
    expect(address.value).toBe("zoom.example/j/1");
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    fireEvent.click(screen.getByRole("button", { name: "Open in external (system) browser" }));
    fireEvent.change(address, { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "Go" }));
    view.unmount();

    expect(browserCalls()).toEqual([
      ["browser_open", { url: "https://meet.example/abc" }],
      ["browser_navigate", { url: "zoom.example/j/1" }],
      ["browser_navigate", { url: "zoom.example/j/1" }],
      ["launch_target", { kind: "url", value: "https://zoom.example/j/1" }],
      ["browser_close", undefined],
    ]);
  });

  it("without a request it starts at the default page", () => {
    renderPage(<InAppBrowserPage />);
    expect(screen.getByLabelText<HTMLInputElement>("Address").value).toBe(DEFAULT_BROWSER_START);
    expect(screen.getByText("Browser opens in its own app window")).toBeDefined();
  });

  it("outside the desktop shell it opens no window", () => {
    removeBridge();
    renderPage(<InAppBrowserPage />);
    expect(screen.getByText("Desktop only")).toBeDefined();
    expect(native.bridge.calls).toHaveLength(0);
  });
});
