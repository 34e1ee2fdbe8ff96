import { render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { beforeEach, describe, expect, it } from "vitest";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { RequireProvider } from "./require-provider";

beforeEach(() => {
  useSettingsStore.setState(INITIAL_SETTINGS);
});

describe("RequireProvider", () => {
  it.each([
    ["JD Analyzer", "JD Analyzer needs an AI provider."],
    [undefined, "This feature needs an AI provider."],
  ])("explains what %s needs and links to Settings", (feature, start) => {
    render(
      <MemoryRouter>
        <RequireProvider feature={feature}>secret page</RequireProvider>
      </MemoryRouter>,
    );
    expect(screen.queryByText("secret page")).toBeNull();
    expect(screen.getByText("Connect an AI provider")).toBeDefined();
    expect(
      screen.getByText(`${start} Add your API key in Settings — it is encrypted and stored locally on this device.`),
    ).toBeDefined();
    expect(screen.getByRole("link", { name: "Open Settings" }).getAttribute("href")).toBe("/settings");
  });

  it("renders its children once a provider is ready", () => {
    useSettingsStore.setState({ accountConnected: true, providerReady: true });
    render(
      <MemoryRouter>
        <RequireProvider feature="Live Interview">live page</RequireProvider>
      </MemoryRouter>,
    );
    expect(screen.getByText("live page")).toBeDefined();
  });
});
