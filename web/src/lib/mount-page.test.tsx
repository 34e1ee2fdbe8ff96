import { act, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mountPage } from "./mount-page";

afterEach(() => {
  document.body.innerHTML = "";
  delete document.documentElement.dataset.ready;
  delete document.documentElement.dataset.firstFrameAt;
});

describe("mountPage", () => {
  it("renders the page and marks the document ready after the first render", async () => {
    document.body.innerHTML = '<div id="root"></div>';

    const root = mountPage("root", <h1>Brindlemark Lab</h1>);

    await waitFor(() => {
      expect(document.documentElement.dataset.ready).toBe("1");
    });
    expect(performance.getEntriesByName("bml:first-render")).toHaveLength(1);
    expect(screen.getByRole("heading", { name: "Brindlemark Lab" })).toBeDefined();
    act(() => {
      root.unmount();
    });
  });

  it("lets deferred work wait until the first frame after the first render is out", async () => {
    // A fresh copy of the module: an earlier test's page may already have painted.
    vi.resetModules();
    const fresh = await import("./mount-page");
    document.body.innerHTML = '<div id="root"></div>';
    let frameAtThen: string | undefined = "not yet";
    const waited = fresh.afterFirstFrame().then(() => {
      frameAtThen = document.documentElement.dataset.firstFrameAt;
    });
    await Promise.resolve();
    expect(frameAtThen).toBe("not yet");

    const root = fresh.mountPage("root", <h1>Brindlemark Lab</h1>);
    await waited;
    expect(Number(frameAtThen)).toBeGreaterThan(performance.timeOrigin);
    act(() => {
      root.unmount();
    });
  });

  it("fails clearly when the page has no container", () => {
    expect(() => mountPage("floating-root", <h1>Brindlemark Lab</h1>)).toThrow(/floating-root/);
    expect(document.documentElement.dataset.ready).toBeUndefined();
  });
});
