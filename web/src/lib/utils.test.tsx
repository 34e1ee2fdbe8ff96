import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ScoreRing } from "@/components/ui/score-ring";
import { formatPercent, formatRelativeTime, mergeClassNames, newId } from "./utils";

describe("utilities", () => {
  const now = Date.parse("2025-03-10T12:00:00Z");
  it.each([
    ["", "—"],
    ["not a time", "—"],
    ["2025-03-10T11:59:30Z", "just now"],
    ["2025-03-10T09:00:00Z", "3 hours ago"],
    ["2025-03-12T12:00:00Z", "in 2 days"],
    ["2025-03-09T12:00:00Z", "yesterday"],
    ["2025-02-24T12:00:00Z", "2 weeks ago"],
  ])("formatRelativeTime(%j) = %j", (iso, text) => {
    expect(formatRelativeTime(iso, now)).toBe(text);
  });

  it("formats percentages clamped to 0..100 and merges conflicting classes", () => {
    expect([formatPercent(0.456), formatPercent(1.7), formatPercent(-1)]).toEqual(["46%", "100%", "0%"]);
    expect(mergeClassNames("px-2 py-1", false, "px-4")).toBe("py-1 px-4");
    expect(newId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it.each([
    [130, "100", "hsl(145 70% 52%)"],
    [-5, "0", "hsl(0 70% 52%)"],
  ])("ScoreRing(%d) shows %s with arc %s", (value, shown, stroke) => {
    const { container } = render(<ScoreRing value={value} label="Fit" />);
    expect(container.textContent).toBe(`${shown}Fit`);
    expect(container.querySelector("[data-slot=score-ring-arc]")?.getAttribute("stroke")).toBe(stroke);
  });
});
