import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "@/app";
import { useCommandPaletteStore } from "@/stores/command-palette-store";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative } from "@/test/fake-native";

afterEach(removeBridge);

// Its own file: a lazy component, once it has rendered anywhere, no longer suspends.
describe("the command palette", () => {
  it("opened first after its code was fetched behind the first frame, shows in the same render", async () => {
    installFakeNative();
    render(<App />);
    await import("@/components/layout/command-palette");
    await act(() => new Promise((resolve) => setTimeout(resolve, 100)));
    act(() => {
      useCommandPaletteStore.getState().setOpen(true);
    });
    expect(screen.getByPlaceholderText("Search commands…")).toBeDefined();
    act(() => {
      useCommandPaletteStore.getState().setOpen(false);
    });
  });
});
