import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { PROVIDER_UNREACHABLE } from "@/ai/errors";
import type { MonitorInfo, PythonRun } from "@/lib/api";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { startStandIn, type StandIn } from "@/test/ai-stand-in";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { removeBridge } from "@/test/fake-bridge";
import { redirectOpenAi } from "@/test/openai-redirect";
import { deferred } from "@/test/timers";
import { ScanSolveCard } from "./scan-solve-card";
import { firstFencedBlock, runHeading, runLooksFailed, scanModelOf } from "./scan-solve-rules";

const PNG = "iVBORw0KGgo";
const monitor = (index: number, isPrimary: boolean): MonitorInfo => ({
  index,
  name: `Display ${String(index + 1)}`,
  width: 1920,
  height: 1080,
  isPrimary,
});

let native: FakeNative;
let server: StandIn;

beforeAll(async () => {
  server = await startStandIn();
});
afterAll(async () => {
  await server.close();
});
beforeEach(() => {
  native = installFakeNative();
  native.secrets.set("account.token", "tok");
  native.on("screen_monitors", () => [monitor(0, true)]);
  native.on("scan_screen", () => PNG);
  useSettingsStore.setState({
    ...INITIAL_SETTINGS,
    providerReady: true,
    accountConnected: true,
    platform: "linux",
    modelChat: "gpt-4o",
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  removeBridge();
});

/** The managed stream the test drives: deltas by hand, the final record when it chooses. */
function managed() {
  const s: { id: string; finish: (record: unknown) => void; emit: (delta: string) => void; cancelled: number } = {
    id: "",
    finish: () => undefined,
    emit: () => undefined,
    cancelled: 0,
  };
  native.on("proxy_stream", (args) => {
    s.id = String(args.streamId);
    s.emit = (delta) => {
      native.bridge.deliver(`proxy:stream:${s.id}`, { delta });
    };
    return new Promise((resolve) => (s.finish = resolve));
  });
  native.on("proxy_stream_cancel", () => {
    s.cancelled++;
    return null;
  });
  return s;
}

function mount() {
  const onStream = vi.fn<(id: string, text: string, streaming: boolean) => void>();
  const onSolved = vi.fn<(text: string) => void>();
  render(<ScanSolveCard onStream={onStream} onSolved={onSolved} />);
  return { onStream, onSolved };
}

const phase = () => screen.getByTestId("scan-solve-card").dataset.phase;
const click = (name: string) => {
  fireEvent.click(screen.getByRole("button", { name }));
};
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

/** Mounts the card and scans, up to the solve's stream being open. */
async function scanUntilStreaming() {
  const stream = managed();
  const mounted = mount();
  await settle();
  click("Scan screen (Ctrl+Shift+S)");
  await waitFor(() => {
    expect(stream.id).not.toBe("");
  });
  return { stream, ...mounted };
}

describe("ScanSolveCard phases", () => {
  it("captures, streams into the card and the engine, then offers copy and run", async () => {
    const capture = deferred();
    native.on("scan_screen", () => capture.promise.then(() => PNG));
    const stream = managed();
    const { onStream, onSolved } = mount();
    await settle();
    click("Scan screen (Ctrl+Shift+S)");
    expect(phase()).toBe("capturing");
    expect(screen.getByText("Capturing screen…")).toBeTruthy();
    // A hotkey scan while busy is ignored.
    act(() => {
      native.bridge.deliver("scan:trigger", null);
    });
    await act(async () => {
      capture.resolve();
      await capture.promise;
    });
    await waitFor(() => {
      expect(phase()).toBe("solving");
    });
    expect(screen.getByText("Reading the problem…")).toBeTruthy();
    expect(screen.getByRole("img", { name: "Captured screen" }).getAttribute("src")).toBe(
      `data:image/png;base64,${PNG}`,
    );
    await waitFor(() => {
      expect(stream.id).not.toBe("");
    });
    act(() => {
      stream.emit("**Problem** sum\n");
      stream.emit("```python\nprint(2)\n```");
    });
    expect(screen.getByTestId("scan-streaming")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop solving" })).toBeTruthy();
    await act(async () => {
      stream.finish({ ok: true, status: 200 });
      await Promise.resolve();
    });
    await waitFor(() => {
      expect(phase()).toBe("done");
    });
    const full = "**Problem** sum\n```python\nprint(2)\n```";
    const id = onStream.mock.calls[0]?.[0];
    expect(onStream.mock.calls).toEqual([
      [id, "**Problem** sum\n", true],
      [id, full, true],
      [id, full, false],
    ]);
    expect(onSolved).toHaveBeenCalledWith(full);
    expect(native.calls("scan_screen")).toEqual([{ monitor: null }]);
    expect(screen.getByRole("button", { name: "Copy solution" })).toBeTruthy();
    expect(screen.queryByTestId("scan-streaming")).toBeNull();

    native.on(
      "run_python",
      () =>
        ({
          stdout: "2\n",
          stderr: "",
          exitCode: 0,
          timedOut: false,
          durationMs: 31,
          interpreter: "python3",
        }) satisfies PythonRun,
    );
    click("Run the code");
    await waitFor(() => {
      expect(screen.getByText("Ran clean in 31ms (python3)")).toBeTruthy();
    });
    expect(native.calls("run_python")).toEqual([{ code: "print(2)\n", stdin: null, timeoutMs: null }]);
    expect(screen.getByTestId("scan-run-result").dataset.failed).toBe("false");
  });

  it("a managed stop while streaming finishes with the partial text", async () => {
    const { stream, onStream, onSolved } = await scanUntilStreaming();
    act(() => {
      stream.emit("half a");
    });
    click("Stop solving");
    expect(stream.cancelled).toBe(1);
    await act(async () => {
      stream.finish({ ok: true, status: 200, text: "half a" });
      await Promise.resolve();
    });
    await waitFor(() => {
      expect(phase()).toBe("done");
    });
    expect(onStream.mock.calls.at(-1)?.slice(1)).toEqual(["half a", false]);
    expect(onSolved).toHaveBeenCalledWith("half a");
  });

  it("a stop during capture ends idle once the capture returns, even after an earlier solution", async () => {
    const { stream, onStream } = await scanUntilStreaming();
    await act(async () => {
      stream.finish({ ok: true, status: 200, text: "first solution" });
      await Promise.resolve();
    });
    await waitFor(() => {
      expect(phase()).toBe("done");
    });
    onStream.mockClear();
    const capture = deferred();
    native.on("scan_screen", () => capture.promise.then(() => PNG));
    click("Scan screen (Ctrl+Shift+S)");
    click("Capturing…");
    await act(async () => {
      capture.resolve();
      await capture.promise;
    });
    await waitFor(() => {
      expect(phase()).toBe("idle");
    });
    expect(native.calls("proxy_stream")).toHaveLength(1);
    expect(onStream).not.toHaveBeenCalled();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText("first solution")).toBeNull();
  });

  it("a direct stop after some text keeps it and ends the engine's card without recording it", async () => {
    useSettingsStore.setState({ accountConnected: false });
    native.secrets.set("ai.apiKey", "sk-direct");
    redirectOpenAi(server.url);
    const delta = (content: string) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n`;
    server.script({ sse: [delta("partial"), delta(" more"), delta(" rest")], delayMs: 400 });
    const { onStream, onSolved } = mount();
    await settle();
    click("Scan screen (Ctrl+Shift+S)");
    await waitFor(() => {
      expect(screen.getByText("partial")).toBeTruthy();
    });
    click("Stop solving");
    await waitFor(() => {
      expect(phase()).toBe("done");
    });
    expect(onStream.mock.calls.map((c) => c.slice(1))).toEqual([
      ["partial", true],
      ["partial", false],
    ]);
    expect(onStream.mock.calls[1]?.[0]).toBe(onStream.mock.calls[0]?.[0]);
    expect(onSolved).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Run the code" })).toBeTruthy();
  });

  it("a solve failing after some text ends the engine's card with that text", async () => {
    const { stream, onStream, onSolved } = await scanUntilStreaming();
    act(() => {
      stream.emit("half a");
    });
    await act(async () => {
      stream.finish({ ok: false, status: 503 });
      await Promise.resolve();
    });
    await waitFor(() => {
      expect(phase()).toBe("error");
    });
    expect(onStream.mock.calls.map((c) => c.slice(1))).toEqual([
      ["half a", true],
      ["half a", false],
    ]);
    expect(onSolved).not.toHaveBeenCalled();
  });

  // The web view's fetch rejects the body's read with a TypeError when the connection breaks.
  it.each(["Load failed", "Failed to fetch", "NetworkError when attempting to fetch resource."])(
    "an answer stream the network cuts part-way (%s) shows the live answers' network text",
    async (text) => {
      useSettingsStore.setState({ accountConnected: false });
      native.secrets.set("ai.apiKey", "sk-direct");
      let pulls = 0;
      const body = new ReadableStream<Uint8Array>({
        pull(controller) {
          if (pulls++ === 0) {
            controller.enqueue(
              new TextEncoder().encode(`data: ${JSON.stringify({ choices: [{ delta: { content: "half a" } }] })}\n`),
            );
          } else controller.error(new TypeError(text));
        },
      });
      vi.stubGlobal("fetch", () => Promise.resolve(new Response(body, { status: 200 })));
      const { onStream, onSolved } = mount();
      await settle();
      click("Scan screen (Ctrl+Shift+S)");
      await waitFor(() => {
        expect(phase()).toBe("error");
      });
      expect(screen.getByRole("alert").textContent).toBe(PROVIDER_UNREACHABLE);
      expect(onStream.mock.calls.map((c) => c.slice(1))).toEqual([
        ["half a", true],
        ["half a", false],
      ]);
      expect(onSolved).not.toHaveBeenCalled();
    },
  );

  it.each([
    {
      name: "a failed solve",
      reply: { ok: false, status: 503 },
      phase: "error",
      alert: "The AI server is busy — please try again in a moment.",
      closing: false,
    },
    { name: "an empty solve", reply: { ok: true, status: 200 }, phase: "done", alert: null, closing: true },
  ])("$name", async ({ reply, phase: expected, alert, closing }) => {
    native.on("proxy_stream", () => reply);
    const { onStream, onSolved } = mount();
    await settle();
    click("Scan screen (Ctrl+Shift+S)");
    await waitFor(() => {
      expect(phase()).toBe(expected);
    });
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
    expect(onStream.mock.calls.map((c) => c.slice(1))).toEqual(closing ? [["", false]] : []);
    expect(onSolved).not.toHaveBeenCalled();
    expect(screen.queryByRole("button", { name: "Copy solution" })).toBeNull();
  });

  it("outside the desktop shell a scan is an error, and no provider disables the button", () => {
    removeBridge();
    mount();
    click("Scan screen (Ctrl+Shift+S)");
    expect(phase()).toBe("error");
    expect(screen.getByRole("alert").textContent).toBe("Screen capture is only available in the desktop app.");
    act(() => {
      useSettingsStore.setState({ providerReady: false });
    });
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Scan screen (Ctrl+Shift+S)" }).disabled).toBe(true);
    expect(screen.getByText("Add an API key in Settings to enable.")).toBeTruthy();
  });

  it.each([
    ["linux", "On Linux the app's own windows can appear in the screenshot and in a screen-share."],
    ["macos", "The app's own window is excluded from the screenshot and from any screen-share."],
  ])("the explanation on %s says what is true there", (platform, sentence) => {
    useSettingsStore.setState({ platform });
    mount();
    expect(screen.getByText((_, el) => el?.getAttribute("data-slot") === "scan-explanation").textContent).toMatch(
      new RegExp(`Press Ctrl\\+Shift\\+S anytime .* streams in here\\. ${sentence.replace(/[.()]/g, "\\$&")}$`),
    );
  });
});

describe("the scan model (the card's and the overlay's)", () => {
  it.each([
    [true, " o3 ", "gpt-4.1", "o3"],
    [true, "  ", "gpt-4.1", "gpt-4.1"],
    [false, "o3", " gpt-4.1 ", "gpt-4.1"],
    [false, "o3", "", "gpt-4o"],
  ])("switched on %s, scan model %j, chat model %j: %s", (scanModelEnabled, scanModel, modelChat, model) => {
    expect(scanModelOf({ scanModelEnabled, scanModel, modelChat })).toBe(model);
  });
});

describe("the display choice", () => {
  it.each([
    ["abc", null],
    ["-1", null],
    ["1.5", null],
    ["", null],
    ["1", 1],
  ])("a stored ui.scanMonitor of %j scans monitor %j, with one display and no select", async (stored, expected) => {
    native.settings.set("ui.scanMonitor", stored);
    // As the window's store holds it once loaded.
    useSettingsStore.getState().applyStored({ "ui.scanMonitor": stored });
    native.on("proxy_stream", () => ({ ok: true, status: 200, text: "x" }));
    mount();
    await settle();
    expect(screen.queryByRole("combobox")).toBeNull();
    click("Scan screen (Ctrl+Shift+S)");
    await waitFor(() => {
      expect(phase()).toBe("done");
    });
    expect(native.calls("scan_screen")).toEqual([{ monitor: expected }]);
  });

  it("with two displays the choice is stored and the hotkey scans the display chosen last", async () => {
    native.on("screen_monitors", () => [monitor(0, false), monitor(1, true)]);
    native.on("proxy_stream", () => ({ ok: true, status: 200, text: "x" }));
    mount();
    const select = await screen.findByRole("combobox");
    expect([...select.querySelectorAll("option")].map((o) => o.textContent)).toEqual([
      "Primary display (default)",
      "Display 1 — 1920×1080",
      "Display 2 — 1920×1080 (primary)",
    ]);
    fireEvent.change(select, { target: { value: "0" } });
    act(() => {
      native.bridge.deliver("scan:trigger", null);
    });
    await waitFor(() => {
      expect(phase()).toBe("done");
    });
    fireEvent.change(select, { target: { value: "" } });
    expect(native.calls("settings_set")).toEqual([
      { key: "ui.scanMonitor", value: "0" },
      { key: "ui.scanMonitor", value: "" },
    ]);
    expect(native.calls("scan_screen")).toEqual([{ monitor: 0 }]);
  });
});

describe("running the solution's code", () => {
  it.each([
    ["prose ```js\nconsole.log(1)\n``` then ```python\nprint(2)\n```", "console.log(1)\n"],
    ["```\nx = 1\n```", "x = 1\n"],
    ["```PYTHON  \nclass Solution:\n    pass\n```", "class Solution:\n    pass\n"],
    ["no block at all", null],
    ["```python print(1)```", null],
  ])("first fenced block of %j", (text, code) => {
    expect(firstFencedBlock(text)).toBe(code);
  });

  const run = (over: Partial<PythonRun>): PythonRun => ({
    stdout: "",
    stderr: "",
    exitCode: 0,
    timedOut: false,
    durationMs: 12,
    interpreter: "python3",
    ...over,
  });
  it.each([
    [run({ stdout: "ok" }), "Ran clean in 12ms (python3)", false],
    [run({ stderr: "DeprecationWarning" }), "Ran clean in 12ms (python3)", true],
    [run({ exitCode: 1, stderr: "Traceback" }), "Exited 1 — this would fail in front of the interviewer", true],
    [run({ exitCode: null }), "Exited ? — this would fail in front of the interviewer", true],
    [run({ timedOut: true, exitCode: null }), "Timed out — likely an infinite loop", true],
  ])("%j is headed %j", (result, heading, failed) => {
    expect(runHeading(result)).toBe(heading);
    expect(runLooksFailed(result)).toBe(failed);
  });

  async function solved(text: string) {
    native.on("proxy_stream", () => ({ ok: true, status: 200, text }));
    mount();
    await settle();
    click("Scan screen (Ctrl+Shift+S)");
    await waitFor(() => {
      expect(phase()).toBe("done");
    });
  }

  it("a failing runner call shows as a failed run with its message", async () => {
    await solved("```python\nclass A: pass\n```");
    native.fail("run_python", { code: "LAUNCH", message: "launch error: no python" });
    click("Run the code");
    await waitFor(() => {
      expect(screen.getByText("Exited ? — this would fail in front of the interviewer")).toBeTruthy();
    });
    expect(screen.getByText("launch error: no python")).toBeTruthy();
    expect(screen.getByTestId("scan-run-result").dataset.failed).toBe("true");
  });

  it("a clean run without output gets the hint", async () => {
    native.on("run_python", () => run({ durationMs: 5 }));
    await solved("```python\nclass A: pass\n```");
    click("Run the code");
    await waitFor(() => {
      expect(screen.getByText(/^No output — the snippet defines a class\/function but never calls it\./)).toBeTruthy();
    });
  });

  it("Copy solution shows Copied for 1500 ms after each use", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await solved("**Problem** x");
    vi.useFakeTimers();
    try {
      const copy = async () => {
        await act(async () => {
          fireEvent.click(screen.getByRole("button", { name: /^Cop/ }));
          await Promise.resolve();
        });
      };
      const label = () => screen.getByRole("button", { name: /^Cop/ }).textContent;
      await copy();
      expect(writeText).toHaveBeenCalledWith("**Problem** x");
      expect(label()).toBe("Copied");
      act(() => {
        vi.advanceTimersByTime(1000);
      });
      await copy();
      act(() => {
        vi.advanceTimersByTime(1499);
      });
      expect(label()).toBe("Copied");
      act(() => {
        vi.advanceTimersByTime(1);
      });
      expect(label()).toBe("Copy solution");
    } finally {
      vi.useRealTimers();
    }
  });

  it("a run still going when a new scan starts is dropped, not shown under the new solution", async () => {
    native.on("run_python", (args) => run({ stdout: `ran ${String(args.code).trim()}` }));
    await solved("```python\nprint('old')\n```");
    const release = native.hold("run_python");
    click("Run the code");
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Running…" }).disabled).toBe(true);
    native.on("proxy_stream", () => ({ ok: true, status: 200, text: "```python\nprint('new')\n```" }));
    click("Scan screen (Ctrl+Shift+S)");
    await waitFor(() => {
      expect([phase(), screen.getByTestId("scan-solve-card").textContent]).toEqual([
        "done",
        expect.stringContaining("print('new')"),
      ]);
    });
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Run the code" }).disabled).toBe(false);
    release();
    await settle();
    expect(screen.queryByTestId("scan-run-result")).toBeNull();
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Run the code" }).disabled).toBe(false);
    click("Run the code");
    await waitFor(() => {
      expect(screen.getByTestId("scan-run-result").textContent).toContain("ran print('new')");
    });
  });

  it("a solution without a fenced block runs nothing", async () => {
    await solved("Just prose, no code.");
    click("Run the code");
    await settle();
    expect(native.calls("run_python")).toHaveLength(0);
    expect(screen.queryByTestId("scan-run-result")).toBeNull();
  });
});
