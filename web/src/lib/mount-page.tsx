// Mounts a page's root component and marks the document ready once the first render has been
// committed: whole-application tests wait for data-ready="1" on the root element, and
// data-first-frame-at holds the wall-clock time (ms) of the first frame painted after it. The
// performance mark "bml:first-render" records the same commit in page time. `afterFirstFrame`
// lets work the first frame does not show wait until it is out.

import { StrictMode, useEffect, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

// A page that paints no frame (a window started hidden) still gets its waiting work this long
// after the first render.
const FIRST_FRAME_FALLBACK_MS = 1000;

let firstFrameOut: () => void = () => undefined;
const firstFrame = new Promise<void>((resolve) => {
  firstFrameOut = resolve;
});

/** Resolves once the mounted page has painted its first frame (at the latest a second after). */
export function afterFirstFrame(): Promise<void> {
  return firstFrame;
}

function ReadyMark() {
  // Passive effects run in tree order, so this one runs after the page's own.
  useEffect(() => {
    const root = document.documentElement;
    if (performance.getEntriesByName("bml:first-render").length === 0) {
      performance.mark("bml:first-render");
    }
    root.dataset.ready = "1";
    const fallback = setTimeout(firstFrameOut, FIRST_FRAME_FALLBACK_MS);
    requestAnimationFrame(() => {
      requestAnimationFrame(() => {
        root.dataset.firstFrameAt = String(performance.timeOrigin + performance.now());
        clearTimeout(fallback);
        firstFrameOut();
      });
    });
  }, []);
  return null;
}

/** Renders `page` into the element with id `containerId`; throws when there is none. */
export function mountPage(containerId: string, page: ReactNode): Root {
  const container = document.getElementById(containerId);
  if (container === null) throw new Error(`No element with id "${containerId}" in the page`);
  const root = createRoot(container);
  root.render(
    <StrictMode>
      {page}
      <ReadyMark />
    </StrictMode>,
  );
  return root;
}
