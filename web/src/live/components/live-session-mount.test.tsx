import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { mountedAt } from "@/test/live-session-mount";
import { preloadLiveSession } from "./live-session-mount";

function Page() {
  return <p>live page</p>;
}

const at = (path: string) => mountedAt(path, <Page />);

// Its own file: a lazy component, once it has rendered anywhere, no longer suspends.
describe("the live session's provider, its code loaded", () => {
  it("renders the first visit's page in the same render", async () => {
    await preloadLiveSession();
    render(at("/live"));
    expect(screen.getByText("live page")).toBeDefined();
  });
});
