// The overlay's operations on its own window. Every failure is swallowed: the shell may refuse
// a call the window's capabilities do not grant (moving it, on Linux), and the overlay then
// simply stays where it is.

import { getCurrentWindow } from "@/shell";
import { nudgedPosition } from "./nudge";

export interface OverlayWindow {
  nudge(direction: readonly [number, number], big: boolean): Promise<void>;
  setAlwaysOnTop(on: boolean): Promise<void>;
  hide(): Promise<void>;
  startDragging(): Promise<void>;
}

export const currentOverlayWindow: OverlayWindow = {
  async nudge(direction, big) {
    try {
      const win = getCurrentWindow();
      const [scale, position, size, monitor] = await Promise.all([
        win.scaleFactor(),
        win.outerPosition(),
        win.outerSize(),
        win.currentMonitor(),
      ]);
      const next = nudgedPosition({ scale, big, direction, position, size, monitor });
      await win.setPosition(next.x, next.y);
    } catch {
      // Refused or failed: the window stays put.
    }
  },
  async setAlwaysOnTop(on) {
    await getCurrentWindow()
      .setAlwaysOnTop(on)
      .catch(() => undefined);
  },
  async hide() {
    await getCurrentWindow()
      .hide()
      .catch(() => undefined);
  },
  async startDragging() {
    await getCurrentWindow()
      .startDragging()
      .catch(() => undefined);
  },
};
