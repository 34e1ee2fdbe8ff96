import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeBridge } from "../test/fake-bridge";
import { AppError } from "./invoke";
import { AppWindow, getCurrentWindow, getWindow } from "./window";

afterEach(removeBridge);

describe("AppWindow", () => {
  it.each<[string, (window: AppWindow) => Promise<unknown>, string, object]>([
    ["show", (w) => w.show(), "show", {}],
    ["hide", (w) => w.hide(), "hide", {}],
    ["close", (w) => w.close(), "close", {}],
    ["setFocus", (w) => w.setFocus(), "set_focus", {}],
    ["isVisible", (w) => w.isVisible(), "is_visible", {}],
    ["isMinimized", (w) => w.isMinimized(), "is_minimized", {}],
    ["unminimize", (w) => w.unminimize(), "unminimize", {}],
    ["setSize", (w) => w.setSize(380, 540), "set_size", { width: 380, height: 540 }],
    ["setPosition", (w) => w.setPosition(-20, 40), "set_position", { x: -20, y: 40 }],
    ["setAlwaysOnTop", (w) => w.setAlwaysOnTop(false), "set_always_on_top", { alwaysOnTop: false }],
    ["startDragging", (w) => w.startDragging(), "start_dragging", {}],
    ["innerSize", (w) => w.innerSize(), "inner_size", {}],
    ["outerSize", (w) => w.outerSize(), "outer_size", {}],
    ["outerPosition", (w) => w.outerPosition(), "outer_position", {}],
    ["scaleFactor", (w) => w.scaleFactor(), "scale_factor", {}],
    ["currentMonitor", (w) => w.currentMonitor(), "current_monitor", {}],
    ["create", (w) => w.create(), "create", {}],
  ])("%s calls the window service with its label", async (_name, call, command, args) => {
    const bridge = installFakeBridge("main");

    await call(new AppWindow("assistant"));

    expect(bridge.calls).toEqual([{ command: `plugin:window|${command}`, args: { label: "assistant", ...args } }]);
  });

  it("resolves with the service's answer and rejects with its refusal", async () => {
    const bridge = installFakeBridge();
    bridge.reply = (command) =>
      command === "plugin:window|inner_size"
        ? Promise.resolve({ width: 380, height: 540 })
        : Promise.reject(new Error("set_position not allowed"));
    const overlay = new AppWindow("assistant");

    await expect(overlay.innerSize()).resolves.toEqual({ width: 380, height: 540 });
    await expect(overlay.setPosition(0, 0)).rejects.toMatchObject({
      code: "UNKNOWN",
      message: "set_position not allowed",
    });
  });
});

describe("window lookup", () => {
  it("names the current window by the bridge's label", () => {
    installFakeBridge("assistant");

    expect(getCurrentWindow().label).toBe("assistant");
  });

  it("throws an AppError for the current window outside the shell", () => {
    expect(() => getCurrentWindow()).toThrow(AppError);
  });

  it.each([
    ["main", "main"],
    ["assistant", "assistant"],
    ["inapp_browser", "inapp_browser"],
    ["settings", null],
    ["", null],
  ])("getWindow(%j) gives %j", (label, expected) => {
    expect(getWindow(label)?.label ?? null).toBe(expected);
  });
});
