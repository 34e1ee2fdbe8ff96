// Route switches of a warm application: from the hash change to the first animation frame
// after the page's heading (its h1, or the provider gate's card title) changed, for every route,
// each page rendered for the first time. Prints one JSON line with every route's figure and the
// slowest (bound: 100 ms of page time).
// Usage (needs an X display and the test build):
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/pages/route_switch_bench.mjs [build/test]
import path from "node:path";
import { launchApp } from "../../e2e/lib/app.mjs";

const build = path.resolve(process.argv[2] ?? "build/test");
process.env.BML_APP_BINARY ??= path.join(build, "brindlemark");

const ROUTES = ["/goal", "/launcher", "/practice", "/flashcards", "/company", "/reports", "/lab", "/",
  "/browser", "/", "/logs", "/settings", "/cv", "/jd", "/answer", "/stories", "/live", "/weakness", "/"];

const app = await launchApp({ args: ["--automation"] });
try {
  // Started and idle, so the pages' code has been fetched in the background.
  await new Promise((r) => setTimeout(r, 2500));
  const times = {};
  for (const route of ROUTES) {
    const ms = await app.session.executeAsync(
      `const [route, done] = arguments;
       const main = document.querySelector('main');
       const heading = () => (main.querySelector('h1') ?? main.querySelector('[data-slot=card-title]'))?.textContent;
       const before = heading();
       const start = performance.now();
       const observer = new MutationObserver(() => {
         const now = heading();
         if (now === undefined || now === before) return;
         observer.disconnect();
         requestAnimationFrame(() => done(performance.now() - start));
       });
       observer.observe(main, { childList: true, subtree: true, characterData: true });
       location.hash = '#' + route;`,
      [route],
    );
    times[route] = Math.max(times[route] ?? 0, Math.round(ms * 10) / 10);
    await new Promise((r) => setTimeout(r, 50));
  }
  const [slowest, ms] = Object.entries(times).sort((a, b) => b[1] - a[1])[0];
  console.log(JSON.stringify({ slowest, ms, bound: 100, routes: times }));
} finally {
  await app.stop();
}
