// jsdom lacks a few browser features the kit's primitives use.

import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

const noop = () => undefined;

// Node-environment tests (the build checks) have no DOM at all.
const hasDom = typeof window !== "undefined";

if (hasDom && !("ResizeObserver" in globalThis)) {
  globalThis.ResizeObserver = class {
    observe = noop;
    unobserve = noop;
    disconnect = noop;
  };
}
if (hasDom) {
  Object.assign(Element.prototype, {
    scrollIntoView: noop,
    hasPointerCapture: () => false,
    releasePointerCapture: noop,
  });
  afterEach(() => {
    cleanup();
  });
}
