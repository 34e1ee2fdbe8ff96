import { fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative } from "@/test/fake-native";
import { renderPage } from "@/test/render-page";
import { DashboardPage } from "./dashboard-page";

afterEach(removeBridge);

describe("DashboardPage", () => {
  it("shows the table count, and the grid launches and navigates", async () => {
    const native = installFakeNative();
    renderPage(<DashboardPage />);
    expect(screen.getByText("Connecting…")).toBeDefined();
    expect(await screen.findByText("DB ready · 27 tables")).toBeDefined();
    fireEvent.click(screen.getByRole("button", { name: "Zoom" }));
    expect(native.calls("launch_target")).toEqual([{ kind: "zoom", value: null }]);
    fireEvent.click(screen.getByRole("button", { name: "Practice Lab" }));
    expect(screen.getByTestId("location").textContent).toBe("/practice");
  });

  it("a failed check stays at Connecting…; outside the shell it is a browser preview", async () => {
    const native = installFakeNative();
    native.fail("db_health", { code: "DB", message: "locked" });
    const view = renderPage(<DashboardPage />);
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.getByText("Connecting…")).toBeDefined();
    view.unmount();
    removeBridge();
    renderPage(<DashboardPage />);
    expect(screen.getByText("Browser preview")).toBeDefined();
  });
});
