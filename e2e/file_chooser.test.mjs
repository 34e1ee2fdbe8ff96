// Whole-app test of the file chooser a page's file input opens (the CV page's "choose a CV"):
// opened with a real click eight times, closed by turns with Escape and with a path typed into
// its location bar (Ctrl+L) and Enter, and GTK has nothing to say on standard error. Once a
// path was typed, GTK's chooser could open with its focus on a location entry it never drew,
// and every key it got printed "Gtk-CRITICAL ... gtk_widget_event: assertion
// 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed" (src/shell/file_chooser.h). A page
// WebDriver drives never shows a chooser (its automation answers file choosers itself), so the
// place to click is measured under WebDriver, and the chooser opened in a start without it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { isolatedEnv, launchApp, spawnApp, until } from "./lib/app.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const x = (env, ...args) => execFileSync(args[0], args.slice(1), { env, encoding: "utf8" }).trim();
// The windows shown; xdotool fails when there are none.
const visible = (env) => {
  try {
    return x(env, "xdotool", "search", "--onlyvisible", "--name", ".").split("\n").filter((w) => w !== "");
  } catch {
    return [];
  }
};
const nameOf = (env, w) => {
  try {
    return x(env, "xdotool", "getwindowname", w);
  } catch {
    return "?";
  }
};
const DROP_ZONE = "[...document.querySelectorAll('[role=button]')].find((b) => b.textContent.includes('choose a CV'))";

describe("the file chooser of a page", () => {
  const roots = [];
  after(() => {
    for (const r of roots) rmSync(r, { recursive: true, force: true });
  });

  test("opens on a click, closes with Escape or a typed path, and GTK has nothing to say about it", async () => {
    // Where the CV page's drop zone is in the main window.
    const measured = await launchApp({ args: ["--automation"] });
    let at;
    try {
      await measured.session.execute("location.hash = '#/cv'");
      await measured.session.waitFor(`return ${DROP_ZONE} !== undefined`);
      at = await measured.session.execute(
        `const r = ${DROP_ZONE}.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`,
      );
    } finally {
      await measured.stop();
    }

    const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-chooser-"));
    roots.push(root);
    const env = { ...process.env, ...isolatedEnv(root), BML_TEST_APP_ID: `app.brindlemark.lab.e2e${process.pid}c` };
    const cvFile = path.join(root, "cv.txt");
    writeFileSync(cvFile, "Jane Doe — Backend Engineer at Acme, cut p95 latency by 40%.\n");
    const child = spawnApp([], { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    try {
      const main = await until(() => visible(env).find((w) => nameOf(env, w) === "Brindlemark Lab"), "the main window");
      // The palette's Ctrl+Space takes the page to the CV page without WebDriver.
      await sleep(3000);
      x(env, "xdotool", "windowfocus", "--sync", main);
      x(env, "xdotool", "key", "ctrl+space");
      await sleep(1000);
      x(env, "xdotool", "type", "--delay", "20", "Go to CV Intelligence");
      await sleep(500);
      x(env, "xdotool", "key", "Return");
      await sleep(2000);
      const pos = Object.fromEntries(x(env, "xdotool", "getwindowgeometry", "--shell", main).split("\n").map((l) => l.split("=")));
      for (let round = 0; round < 8; round++) {
        x(env, "xdotool", "mousemove", String(Number(pos.X) + at[0]), String(Number(pos.Y) + at[1]));
        x(env, "xdotool", "click", "1");
        const chooser = await until(() => visible(env).find((w) => w !== main), "the file chooser", 20000);
        await sleep(1000);
        x(env, "xdotool", "windowfocus", "--sync", chooser);
        if (round % 2 === 0) {
          x(env, "xdotool", "key", "Escape");
        } else {
          x(env, "xdotool", "key", "ctrl+l");
          await sleep(300);
          x(env, "xdotool", "type", "--delay", "10", cvFile);
          await sleep(300);
          x(env, "xdotool", "key", "Return");
        }
        await until(() => !visible(env).includes(chooser), "the file chooser to close", 20000);
        await sleep(1500);
      }
      assert.doesNotMatch(stderr, /Gtk-CRITICAL/, stderr);
    } finally {
      child.kill("SIGTERM");
      await child.ended;
    }
  });
});
