import { render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { describe, expect, it } from "vitest";
import { mountedAt } from "@/test/live-session-mount";

let mounts = 0;
function Page() {
  useEffect(() => {
    mounts++;
  }, []);
  return <p>live page</p>;
}

const at = (path: string) => mountedAt(path, <Page />);

describe("the live session's provider, mounted while its code loads", () => {
  it("stays that mount once the code is there", async () => {
    const view = render(at("/live"));
    expect(screen.queryByText("live page")).toBeNull();
    // Loading the session's code cold takes over a second on a loaded machine.
    expect(await screen.findByText("live page", {}, { timeout: 20_000 })).toBeDefined();
    view.rerender(at("/live"));
    expect(mounts).toBe(1);
  }, 30_000);
});
