import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeBridge } from "../test/fake-bridge";
import { AppError } from "./invoke";
import {
  checkForUpdate,
  downloadUpdate,
  installUpdate,
  relaunch,
  UPDATER_PROGRESS_EVENT,
  type Update,
} from "./updater";

afterEach(removeBridge);

// The real bridge rejects with the error record itself, not with an Error.
function failure(code: string, message: string): Promise<never> {
  const record: unknown = { code, message };
  return Promise.reject(record as Error);
}

const offer: Update = {
  rid: 3,
  version: "0.2.0",
  currentVersion: "0.1.35",
  body: "Faster answers",
  date: "2025-03-01T09:15:02Z",
};

describe("checkForUpdate", () => {
  it("gives the offered update, or null when none is offered", async () => {
    const bridge = installFakeBridge();
    bridge.reply = () => Promise.resolve({ ...offer, body: null, date: undefined });
    await expect(checkForUpdate()).resolves.toEqual({ ...offer, body: null, date: null });

    bridge.reply = () => Promise.resolve(null);
    await expect(checkForUpdate()).resolves.toBeNull();
    expect(bridge.calls.map((c) => c.command)).toEqual([
      "plugin:updater|check",
      "plugin:updater|check",
    ]);
  });

  it.each([
    { case: "a service failure", reply: () => failure("IO", "io error: offline") },
    { case: "a reply without a handle", reply: () => Promise.resolve({ version: "0.2.0" }) },
    { case: "a reply that is not an object", reply: () => Promise.resolve("0.2.0") },
  ])("rejects with an AppError on $case", async ({ reply }) => {
    const bridge = installFakeBridge();
    bridge.reply = reply;
    await expect(checkForUpdate()).rejects.toBeInstanceOf(AppError);
  });

  it("rejects outside the shell", async () => {
    await expect(checkForUpdate()).rejects.toBeInstanceOf(AppError);
  });
});

describe("downloadUpdate", () => {
  it("reports the progress of its own download only, until the download ends", async () => {
    const bridge = installFakeBridge();
    let finish: (value: unknown) => void = () => undefined;
    bridge.reply = () => new Promise((resolve) => (finish = resolve));
    const progress = vi.fn();

    const done = downloadUpdate(offer, progress);
    await vi.waitFor(() => {
      expect(bridge.calls).toHaveLength(1);
    });
    bridge.deliver(UPDATER_PROGRESS_EVENT, { rid: 3, downloaded: 0, total: 10 });
    bridge.deliver(UPDATER_PROGRESS_EVENT, { rid: 4, downloaded: 5, total: 99 });
    bridge.deliver(UPDATER_PROGRESS_EVENT, { rid: 3, downloaded: 10, total: 10 });
    finish(null);
    await done;
    bridge.deliver(UPDATER_PROGRESS_EVENT, { rid: 3, downloaded: 11, total: 10 });

    expect(bridge.calls).toEqual([{ command: "plugin:updater|download", args: { rid: 3 } }]);
    expect(progress.mock.calls).toEqual([
      [{ downloaded: 0, total: 10 }],
      [{ downloaded: 10, total: 10 }],
    ]);
    expect(bridge.handlerCount(UPDATER_PROGRESS_EVENT)).toBe(0);
  });

  it("leaves out an unannounced total", async () => {
    const bridge = installFakeBridge();
    const progress = vi.fn();
    bridge.reply = () => {
      bridge.deliver(UPDATER_PROGRESS_EVENT, { rid: 3, downloaded: 0 });
      bridge.deliver(UPDATER_PROGRESS_EVENT, { rid: 3, downloaded: 7 });
      return Promise.resolve(null);
    };
    await downloadUpdate(offer, progress);
    expect(progress.mock.calls).toEqual([[{ downloaded: 0 }], [{ downloaded: 7 }]]);
  });

  it("rejects with the shell's error and stops listening", async () => {
    const bridge = installFakeBridge();
    bridge.reply = () =>
      failure("CRYPTO", "crypto error: the downloaded update was refused and deleted");
    const error: unknown = await downloadUpdate(offer).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AppError);
    expect((error as AppError).code).toBe("CRYPTO");
    expect(bridge.handlerCount(UPDATER_PROGRESS_EVENT)).toBe(0);
  });
});

describe("installUpdate and relaunch", () => {
  it("install the update by its handle, then restart the process", async () => {
    const bridge = installFakeBridge();
    await installUpdate(offer);
    await relaunch();
    expect(bridge.calls).toEqual([
      { command: "plugin:updater|install", args: { rid: 3 } },
      { command: "plugin:process|restart", args: undefined },
    ]);
  });

  it("rejects when the program cannot be replaced", async () => {
    const bridge = installFakeBridge();
    bridge.reply = () =>
      failure("UNSUPPORTED", "unsupported: the application file is not writable by you");
    await expect(installUpdate(offer)).rejects.toMatchObject({ code: "UNSUPPORTED" });
  });
});
