// Program of floating.html, the overlay window "assistant".

import "./styles/globals.css";
import { FloatingApp } from "./floating-app";
import { mountPage } from "./lib/mount-page";

mountPage("floating-root", <FloatingApp />);
