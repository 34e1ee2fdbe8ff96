import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "./tooltip";

function Hint({ label, hint }: { label: string; hint: string }) {
  return (
    <Tooltip>
      <TooltipTrigger>{label}</TooltipTrigger>
      <TooltipContent>{hint}</TooltipContent>
    </Tooltip>
  );
}

describe("tooltips under one provider", () => {
  it("share its timing: right after one closes, the next opens without the delay", async () => {
    render(
      <TooltipProvider>
        <Hint label="First" hint="First hint" />
        <Hint label="Second" hint="Second hint" />
      </TooltipProvider>,
    );
    fireEvent.pointerMove(screen.getByText("First"));
    expect(screen.queryByRole("tooltip")).toBeNull();
    expect((await screen.findByRole("tooltip")).textContent).toBe("First hint");
    act(() => {
      fireEvent.keyDown(document.body, { key: "Escape" });
    });
    expect(screen.queryByRole("tooltip")).toBeNull();

    fireEvent.pointerMove(screen.getByText("Second"));
    expect(screen.getByRole("tooltip").textContent).toBe("Second hint");
  });
});
