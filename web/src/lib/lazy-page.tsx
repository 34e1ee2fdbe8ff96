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

export interface LazyModule<M> {
  /** The module once loaded, else null. */
  readonly current: M | null;
  /** Starts the load, or joins the one under way; a failed load is tried again next time. */
  load(): Promise<M>;
}

/**
 * Code loaded on first use that renders at once once loaded: React's lazy components suspend on
 * every first render, even of code already fetched, and a boundary that showed its fallback
 * shows the content only after React's fallback throttle.
 */
export function lazyModule<M>(load: () => Promise<M>): LazyModule<M> {
  let current: M | null = null;
  let pending: Promise<M> | null = null;
  return {
    get current() {
      return current;
    },
    load() {
      pending ??= load().then(
        (module) => (current = module),
        (error: unknown) => {
          pending = null;
          throw error;
        },
      );
      return pending;
    },
  };
}

export function lazyPage(load: () => Promise<ComponentType>): LazyPage {
  const code = lazyModule(load);
  const Deferred = lazy(() => code.load().then((component) => ({ default: component })));
  function Page() {
    return code.current !== null ? renderLoaded(code.current) : <Deferred />;
  }
  return {
    element: <Page />,
    preload: () => code.load().then(() => undefined),
  };
}

function renderLoaded(Component: ComponentType): ReactNode {
  return <Component />;
}
