import { render } from "@testing-library/react";
import * as Lucide from "lucide-react";
import type { ComponentType } from "react";
import { describe, expect, it } from "vitest";
import { Icons } from "./icons";

const pascal = (name: string) => name.replace(/(^|-)([a-z0-9])/g, (_, __, c: string) => c.toUpperCase());

// What the library's own component draws for the same icon, class and label.
function libraryIcon(name: string): ComponentType<{ className?: string; "aria-label"?: string }> {
  const component = (Lucide as unknown as Record<string, unknown>)[pascal(name)];
  if (component === undefined) throw new Error(`no library icon ${name}`);
  return component as ComponentType<{ className?: string }>;
}

const attributes = (el: Element) => Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));

describe("Icons", () => {
  it.each(Object.entries(Icons))("%s draws what the icon library draws", (_, Icon) => {
    const Library = libraryIcon(Icon.displayName);
    for (const props of [{ className: "size-4 text-primary" }, { "aria-label": "Status" }]) {
      const ours = render(<Icon {...props} />).container.firstElementChild;
      const theirs = render(<Library {...props} />).container.firstElementChild;
      if (ours === null || theirs === null) throw new Error("nothing rendered");
      expect(ours.namespaceURI).toBe("http://www.w3.org/2000/svg");
      expect(attributes(ours)).toEqual(attributes(theirs));
      expect(ours.children.length).toBeGreaterThan(0);
      expect([...ours.children].every((c) => c.namespaceURI === "http://www.w3.org/2000/svg")).toBe(true);
      expect(ours.innerHTML).toBe(theirs.innerHTML);
    }
  });
});

describe("Icon shapes", () => {
  it("gives every drawn copy its own shapes and keeps them through updates", () => {
    const Icon = Icons.check;
    const { container, rerender } = render(
      <>
        <Icon className="a" />
        <Icon className="b" />
      </>,
    );
    const [first, second] = [...container.children];
    if (first === undefined || second === undefined) throw new Error("nothing rendered");
    const shapes = first.innerHTML;
    expect(shapes).not.toBe("");
    expect(second.innerHTML).toBe(shapes);
    rerender(
      <>
        <Icon className="c" />
        <Icon className="b" aria-label="Done" />
      </>,
    );
    expect(container.children[0]).toBe(first);
    expect(first.getAttribute("class")).toBe("lucide lucide-check c");
    expect(first.innerHTML).toBe(shapes);
    expect(second.innerHTML).toBe(shapes);
    expect(second.getAttribute("aria-hidden")).toBeNull();
  });
});
