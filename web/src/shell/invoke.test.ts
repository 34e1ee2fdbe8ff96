import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeBridge } from "../test/fake-bridge";
import { AppError, invoke } from "./invoke";

afterEach(removeBridge);

async function rejection(promise: Promise<unknown>): Promise<AppError> {
  const reason: unknown = await promise.then(
    () => {
      throw new Error("expected the call to fail");
    },
    (error: unknown) => error,
  );
  expect(reason).toBeInstanceOf(AppError);
  return reason as AppError;
}

describe("invoke", () => {
  it("passes command and arguments through and resolves with the result", async () => {
    const bridge = installFakeBridge();
    bridge.reply = (command, args) => Promise.resolve({ command, args });

    const result = await invoke<{ command: string }>("settings_get", { key: "ui.theme" });

    expect(result).toEqual({ command: "settings_get", args: { key: "ui.theme" } });
    expect(bridge.calls).toEqual([{ command: "settings_get", args: { key: "ui.theme" } }]);
  });

  it.each([
    {
      case: "a command error keeps its code",
      reason: { code: "NOT_FOUND", message: "no entity e1" },
      code: "NOT_FOUND",
      message: "no entity e1",
    },
    {
      case: "a refusal text becomes UNKNOWN",
      reason: "missing argument key",
      code: "UNKNOWN",
      message: "missing argument key",
    },
    {
      case: "a record without string fields is no command error",
      reason: { code: 7, message: "x" },
      code: "UNKNOWN",
      message: '{"code":7,"message":"x"}',
    },
    {
      case: "a thrown Error keeps its text",
      reason: new Error("bridge torn down"),
      code: "UNKNOWN",
      message: "bridge torn down",
    },
    { case: "nothing at all", reason: undefined, code: "UNKNOWN", message: "undefined" },
  ])("maps a rejection: $case", async ({ reason, code, message }) => {
    installFakeBridge().reply = () => Promise.reject(reason as Error);

    const error = await rejection(invoke("entity_get", { id: "e1" }));

    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe("AppError");
    expect(error.code).toBe(code);
    expect(error.message).toBe(message);
  });

  it("maps a bridge that throws instead of rejecting", async () => {
    installFakeBridge().reply = () => {
      throw new Error("permission refused");
    };

    const error = await rejection(invoke("plugin:window|set_position"));

    expect([error.code, error.message]).toEqual(["UNKNOWN", "permission refused"]);
  });

  it("fails with an AppError when the page has no bridge", async () => {
    const error = await rejection(invoke("app_info"));

    expect(error.code).toBe("UNKNOWN");
    expect(error.message).toMatch(/bridge is not available/);
  });
});
