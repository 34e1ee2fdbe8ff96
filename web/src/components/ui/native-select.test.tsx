import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { NativeSelect } from "./native-select";

describe("NativeSelect", () => {
  it("shows a chosen value the list does not offer as a hidden, disabled option and reports the value chosen", () => {
    const chosen = vi.fn();
    render(
      <NativeSelect
        aria-label="Language"
        value="en-GB"
        onValueChange={chosen}
        options={[
          { value: "en-GB", label: "en-GB", disabled: true, hidden: true },
          { value: "en", label: "English" },
          { value: "de", label: "German" },
        ]}
      />,
    );
    const select = screen.getByLabelText<HTMLSelectElement>("Language");
    expect(select.value).toBe("en-GB");
    expect([...select.options].map((o) => [o.value, o.hidden, o.disabled])).toEqual([
      ["en-GB", true, true],
      ["en", false, false],
      ["de", false, false],
    ]);
    fireEvent.change(select, { target: { value: "de" } });
    expect(chosen).toHaveBeenCalledWith("de");
  });
});
