// Handles on the application's windows. Each method is one call of the shell's window
// service, addressed by label; the shell refuses the commands a window's capabilities do not
// grant, and that refusal arrives as an AppError.

import { bridge, invoke } from "./invoke";

export type WindowLabel = "main" | "assistant" | "inapp_browser";

const WINDOW_LABELS: readonly string[] = ["main", "assistant", "inapp_browser"];

export interface Size {
  width: number;
  height: number;
}

export interface Position {
  x: number;
  y: number;
}

export interface Monitor {
  name: string | null;
  size: Size;
  position: Position;
  scaleFactor: number;
}

export class AppWindow {
  readonly label: string;

  constructor(label: string) {
    this.label = label;
  }

  show(): Promise<void> {
    return this.call("show");
  }

  hide(): Promise<void> {
    return this.call("hide");
  }

  close(): Promise<void> {
    return this.call("close");
  }

  setFocus(): Promise<void> {
    return this.call("set_focus");
  }

  isVisible(): Promise<boolean> {
    return this.call("is_visible");
  }

  isMinimized(): Promise<boolean> {
    return this.call("is_minimized");
  }

  unminimize(): Promise<void> {
    return this.call("unminimize");
  }

  setSize(width: number, height: number): Promise<void> {
    return this.call("set_size", { width, height });
  }

  setPosition(x: number, y: number): Promise<void> {
    return this.call("set_position", { x, y });
  }

  setAlwaysOnTop(alwaysOnTop: boolean): Promise<void> {
    return this.call("set_always_on_top", { alwaysOnTop });
  }

  startDragging(): Promise<void> {
    return this.call("start_dragging");
  }

  innerSize(): Promise<Size> {
    return this.call("inner_size");
  }

  /** The window's size, frame included, in physical pixels like the other reads. */
  outerSize(): Promise<Size> {
    return this.call("outer_size");
  }

  outerPosition(): Promise<Position> {
    return this.call("outer_position");
  }

  scaleFactor(): Promise<number> {
    return this.call("scale_factor");
  }

  currentMonitor(): Promise<Monitor | null> {
    return this.call("current_monitor");
  }

  /** Creates this window from its configuration (used for the overlay). */
  create(): Promise<void> {
    return this.call("create");
  }

  private call<T>(command: string, args?: object): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label, ...args });
  }
}

/** The window this page runs in; throws an AppError outside the shell. */
export function getCurrentWindow(): AppWindow {
  return new AppWindow(bridge().label);
}

/** A handle on the window with `label`, or null for a label the application does not use. */
export function getWindow(label: string): AppWindow | null {
  return WINDOW_LABELS.includes(label) ? new AppWindow(label) : null;
}

/** Handles on every window that exists now, by the shell's window list. */
export async function getAllWindows(): Promise<AppWindow[]> {
  const labels = await invoke<string[]>("plugin:window|get_all_windows");
  return labels.map((label) => new AppWindow(label));
}
