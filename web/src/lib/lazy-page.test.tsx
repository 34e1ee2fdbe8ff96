import { render, screen, within } from "@testing-library/react";
import { Suspense } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "@/app";
import { lazyPage } from "./lazy-page";
import { preloadRoute } from "@/app/router";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative } from "@/test/fake-native";

const Title = () => <h1>Loaded page</h1>;

afterEach(removeBridge);

describe("pages loaded on first use", () => {
  it("a preloaded page is in the first render; another suspends until its code is there", async () => {
    const preloaded = lazyPage(() => Promise.resolve(Title));
    await preloaded.preload();
    render(<Suspense fallback={<p>fallback</p>}>{preloaded.element}</Suspense>);
    expect(screen.getByRole("heading").textContent).toBe("Loaded page");
    expect(screen.queryByText("fallback")).toBeNull();
    const later = within(
      render(<Suspense fallback={<p>fallback</p>}>{lazyPage(() => Promise.resolve(Title)).element}</Suspense>)
        .container,
    );
    expect(later.getByText("fallback")).toBeDefined();
    expect(await later.findByText("Loaded page")).toBeDefined();
  });

  it("a failed load is tried again on the next use", async () => {
    let attempts = 0;
    const page = lazyPage(() => (++attempts === 1 ? Promise.reject(new Error("chunk lost")) : Promise.resolve(Title)));
    await expect(page.preload()).rejects.toThrow("chunk lost");
    await page.preload();
    render(<>{page.element}</>);
    expect(screen.getByRole("heading").textContent).toBe("Loaded page");
    expect(attempts).toBe(2);
  });

  it("a start-up on a built page renders that page in the workspace's first render", async () => {
    installFakeNative();
    window.location.hash = "#/logs";
    await preloadRoute(window.location.hash);
    render(<App />);
    expect(document.querySelector("main h1")?.textContent).toBe("Logs");
    window.location.hash = "#/";
  });
});
