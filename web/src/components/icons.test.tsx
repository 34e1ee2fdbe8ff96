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

const attributes = (el: Element) =>
  Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));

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
