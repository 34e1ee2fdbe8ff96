import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { MarkdownText } from "./markdown-text";

describe("MarkdownText", () => {
  it("renders a streamed answer with an open fence as prose and a labelled code block", () => {
    const { container } = render(<MarkdownText text={"Use a set.\n```py\nseen = set()"} />);
    expect(screen.getByText("Use a set.")).toBeDefined();
    expect(screen.getByText("py")).toBeDefined();
    expect(container.querySelector("[data-slot=code-block]")?.textContent).toContain("seen = set()");
  });

  it("renders rows, bold and inline code as elements", () => {
    const { container } = render(<MarkdownText text={"3) third\n  * item\nsay **hi** to `x`"} />);
    expect(screen.getByText("3.")).toBeDefined();
    expect(screen.getByText("•")).toBeDefined();
    expect(container.querySelector("strong")?.textContent).toBe("hi");
    expect(container.querySelector("code")?.textContent).toBe("x");
  });

  it("keeps markup in the answer as text", () => {
    const hostile = '<img src=x onerror="window.__pwned=1"> **<b>bold</b>**\n```html\n<script>alert(1)</script>\n```';
    const { container } = render(<MarkdownText text={hostile} />);
    expect(container.querySelector("img, script, b")).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="window.__pwned=1">');
    expect(container.textContent).toContain("<script>alert(1)</script>");
  });

  it("copies code and shows Copied for 1.4 s", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<MarkdownText text={"```js\nlet a = 1\n```"} />);

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Copy code" }));
      await Promise.resolve();
    });
    expect(writeText).toHaveBeenCalledWith("let a = 1");
    expect(screen.getByText("Copied")).toBeDefined();
    act(() => {
      vi.advanceTimersByTime(1400);
    });
    expect(screen.getByText("Copy")).toBeDefined();
    vi.useRealTimers();
  });
});
