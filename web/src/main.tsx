// Program of index.html, the main window.

import { App } from "./app";
import { mountPage } from "./lib/mount-page";

mountPage("root", <App />);
