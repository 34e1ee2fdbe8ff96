// Program of index.html, the main window. The page a start-up lands on is loaded before the
// first render, so that render is the real workspace; everything not needed for it loads after.

import "./styles/globals.css";
import { flushSync } from "react-dom";
import { App } from "./app";
import { preloadRoute } from "./app/router";
import { afterFirstFrame, mountPage } from "./lib/mount-page";

performance.mark("bml:main-start");

// The hooks pull in the AI code and zod; loading them after the first frame keeps a test
// build's start-up, which the benchmarks measure, that of a release build.
if (__BML_TEST_BUILD__) {
  void afterFirstFrame()
    .then(() => import("./test-hooks"))
    .then((hooks) => {
      hooks.installTestHooks();
    });
}

// A failed preload still mounts: the route then loads (or reports its error) as on a visit.
// The first render runs in one go: nothing else on the page is worth interleaving with it.
void preloadRoute(window.location.hash)
  .catch(() => undefined)
  .then(() => {
    flushSync(() => mountPage("root", <App />));
  });
