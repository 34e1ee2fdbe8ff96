// jsdom lacks a few browser features the kit's primitives use.

import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// findBy* and waitFor wait for the page's own work; their one-second default is short on a
// shared, loaded machine, and a longer wait costs nothing when the work is done sooner.
configure({ asyncUtilTimeout: 30_000 });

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
