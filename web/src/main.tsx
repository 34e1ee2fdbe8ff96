// Program of index.html, the main window.

import "./styles/globals.css";
import { App } from "./app";
import { mountPage } from "./lib/mount-page";

performance.mark("bml:main-start");
if (__BML_TEST_BUILD__) {
  void import("./test-hooks").then((hooks) => {
    hooks.installTestHooks();
  });
}
mountPage("root", <App />);
