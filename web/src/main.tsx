// Program of index.html, the main window.

import "./styles/globals.css";
import { App } from "./app";
import { mountPage } from "./lib/mount-page";

performance.mark("bml:main-start");
mountPage("root", <App />);
