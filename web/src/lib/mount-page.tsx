// Mounts a page's root component and marks the document ready once the first render has been
// committed: whole-application tests wait for data-ready="1" on the root element.

import { StrictMode, useEffect, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

function ReadyMark() {
  // Passive effects run in tree order, so this one runs after the page's own.
  useEffect(() => {
    document.documentElement.dataset.ready = "1";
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
