// A page whose code loads on first use, so the start-up bundle carries only the shell and the
// landing page. Once loaded, or preloaded before the first render, it renders at once: a page
// opened at start-up is part of the first render, never a blank frame behind a fallback.

import { lazy, type ComponentType, type ReactNode } from "react";

export interface LazyPage {
  /** The route element: the page, or a suspending stand-in while its code loads. */
  element: ReactNode;
  /** Loads the page's code; resolves once it renders without suspending. */
  preload: () => Promise<void>;
}

export function lazyPage(load: () => Promise<ComponentType>): LazyPage {
  let loaded: ComponentType | null = null;
  let pending: Promise<ComponentType> | null = null;
  const start = (): Promise<ComponentType> => {
    pending ??= load().then(
      (component) => (loaded = component),
      (error: unknown) => {
        pending = null; // a later visit tries again
        throw error;
      },
    );
    return pending;
  };
  const Deferred = lazy(() => start().then((component) => ({ default: component })));
  function Page() {
    return loaded !== null ? renderLoaded(loaded) : <Deferred />;
  }
  return {
    element: <Page />,
    preload: () => start().then(() => undefined),
  };
}

function renderLoaded(Component: ComponentType): ReactNode {
  return <Component />;
}
