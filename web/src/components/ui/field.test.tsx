import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Field } from "./field";
import { Input } from "./input";

describe("Field", () => {
  it("names its control by the label and shows the hint below it; the caller's classes win", () => {
    const { container } = render(
      <Field htmlFor="f-name" label="Full name" hint="As on your CV." className="space-y-4 sm:col-span-2">
        <Input id="f-name" />
      </Field>,
    );
    expect(screen.getByLabelText("Full name").id).toBe("f-name");
    expect(screen.getByText("As on your CV.").tagName).toBe("P");
    const root = container.querySelector("[data-slot=field]");
    expect(root?.className.split(" ")).toEqual(expect.arrayContaining(["space-y-4", "sm:col-span-2"]));
    expect(root?.className).not.toContain("space-y-1.5");
  });

  it("has no hint line without a hint", () => {
    const { container } = render(
      <Field htmlFor="f-x" label="X">
        <Input id="f-x" />
      </Field>,
    );
    expect(container.querySelectorAll("p")).toHaveLength(0);
  });
});
