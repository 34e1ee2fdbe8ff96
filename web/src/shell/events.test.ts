import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeBridge } from "../test/fake-bridge";
import { emit, emitTo, listen } from "./events";
import { AppError } from "./invoke";

afterEach(removeBridge);

describe("listen", () => {
  it("delivers the payloads of its event until unlistened", async () => {
    const bridge = installFakeBridge();
    const copilot = vi.fn();
    const other = vi.fn();

    const unlisten = await listen("copilot:update", copilot);
    await listen("answer:now", other);
    bridge.deliver("copilot:update", { text: "first" });
    unlisten();
    bridge.deliver("copilot:update", { text: "second" });
    bridge.deliver("answer:now", null);

    expect(copilot.mock.calls).toEqual([[{ text: "first" }]]);
    expect(other).toHaveBeenCalledOnce();
  });

  it("unsubscribes once however often the cleanup runs", async () => {
    const bridge = installFakeBridge();
    const handler = vi.fn();
    const first = await listen("capture:status", handler);
    await listen("capture:status", handler);

    first();
    first();

    expect(bridge.handlerCount("capture:status")).toBe(1);
    bridge.deliver("capture:status", { active: true });
    expect(handler).toHaveBeenCalledOnce();
  });

  it("rejects with an AppError when the page has no bridge", async () => {
    await expect(listen("answer:now", vi.fn())).rejects.toBeInstanceOf(AppError);
  });
});

describe("emit", () => {
  it("sends events through the event service", async () => {
    const bridge = installFakeBridge();

    await emit("capture:request-status");
    await emitTo("main", "copilot:scan", { monitor: 1 });

    expect(bridge.calls).toEqual([
      {
        command: "plugin:event|emit",
        args: { event: "capture:request-status", payload: undefined },
      },
      {
        command: "plugin:event|emit_to",
        args: { target: "main", event: "copilot:scan", payload: { monitor: 1 } },
      },
    ]);
  });

  it("fails with the shell's refusal", async () => {
    installFakeBridge().reply = () => Promise.reject(new Error("event service refused"));

    await expect(emit("answer:now")).rejects.toMatchObject({
      name: "AppError",
      code: "UNKNOWN",
      message: "event service refused",
    });
  });
});
