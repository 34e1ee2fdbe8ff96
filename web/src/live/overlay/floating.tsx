// Program of floating.html, the overlay window "assistant".

import "@/styles/globals.css";
import { mountPage } from "@/lib/mount-page";
import { FloatingApp } from "./floating-app";

mountPage("floating-root", <FloatingApp />);
