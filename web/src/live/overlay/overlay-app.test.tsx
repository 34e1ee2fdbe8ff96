import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PROVIDER_UNREACHABLE } from "@/ai/errors";
import { emitEvent, listenEvent } from "@/lib/api";
import type { CopilotUpdate, OverlayCard } from "@/live/engine/copilot-publisher";
import { DEVICE_LOST, SERVER_NOT_ANSWERING } from "@/live/engine/capture-state";
import { createLiveSession } from "@/live/engine/session";
import { INACTIVE_CAPTURE, useCaptureStore } from "@/stores/capture-store";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { installFakeBridge, removeBridge, type FakeBridge } from "@/test/fake-bridge";
import { fakeLiveSessionDeps } from "@/test/live-session-deps";
import { advance } from "@/test/timers";
import { OverlayApp, type OverlayAppProps } from "./overlay-app";

interface Setup {
  settings?: Record<string, string>;
  platform?: string;
  window?: (command: string, args: object | undefined) => Promise<unknown>;
}

let bridge: FakeBridge;
let emitted: { event: string; payload: unknown }[];

function setup({ settings = {}, platform = "linux", window: windowReply }: Setup = {}) {
  bridge = installFakeBridge("assistant");
  emitted = [];
  bridge.reply = (command, args) => {
    const a = (args ?? {}) as Record<string, unknown>;
    switch (command) {
      case "plugin:event|emit":
        emitted.push({ event: String(a.event), payload: a.payload });
        // The shell hands every emit to every window, this one included.
        bridge.deliver(String(a.event), a.payload);
        return Promise.resolve(null);
      case "settings_get":
        return Promise.resolve(settings[String(a.key)] ?? null);
      case "settings_all":
        return Promise.resolve(settings);
      case "secret_has":
        return Promise.resolve(false);
      case "app_info":
        return Promise.resolve({ version: "1.0.0", platform });
      case "scan_screen":
        return Promise.resolve("UE5H");
      default:
        if (command.startsWith("plugin:window|") && windowReply) return windowReply(command, a);
        return Promise.resolve(null);
    }
  };
}

async function renderOverlay(props: OverlayAppProps = {}) {
  const view = render(<OverlayApp {...props} />);
  await advance(0);
  return view;
}

const card = (id: string, over: Partial<OverlayCard> = {}): OverlayCard => ({
  id,
  question: `Question ${id}`,
  text: `Answer ${id}`,
  grounding: "grounded",
  warning: null,
  streaming: false,
  deepStreaming: false,
  ...over,
});

async function publish(update: CopilotUpdate) {
  act(() => {
    bridge.deliver("copilot:update", update);
  });
  await advance(0);
}

const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  useSettingsStore.setState(INITIAL_SETTINGS);
  useCaptureStore.setState(INACTIVE_CAPTURE);
});

describe("OverlayApp", () => {
  it("listens first, then asks for the capture state and the last update; removes its listeners on teardown", async () => {
    setup({ settings: { "ui.overlayOpacity": "0.7" } });
    const counts: number[][] = [];
    const reply = bridge.reply;
    bridge.reply = (command, args) => {
      if (command === "plugin:event|emit")
        counts.push([bridge.handlerCount("capture:status"), bridge.handlerCount("copilot:update")]);
      return reply(command, args);
    };
    const view = await renderOverlay();
    expect(emitted.map((e) => e.event)).toEqual(["capture:request-status", "copilot:request"]);
    expect(counts).toEqual([
      [1, 1],
      [1, 1],
    ]);
    expect(screen.getByTestId("overlay").dataset.opacity).toBe("Sheer");
    expect(screen.getByText("Ready")).toBeTruthy();
    expect(screen.getByText("Waiting for the first question.")).toBeTruthy();
    expect(screen.getByTestId("overlay-clock").textContent).toBe("00:00");
    // An ill-formed snapshot changes nothing; one from the main window alone makes it active.
    act(() => {
      bridge.deliver("capture:status", { ...INACTIVE_CAPTURE, active: "yes" });
    });
    expect(screen.getByText("Ready")).toBeTruthy();
    act(() => {
      bridge.deliver("capture:status", { ...INACTIVE_CAPTURE, active: true });
    });
    expect(screen.getByText("Listening")).toBeTruthy();
    expect(screen.getByText("Listening for the question…")).toBeTruthy();
    view.unmount();
    expect([bridge.handlerCount("capture:status"), bridge.handlerCount("copilot:update")]).toEqual([0, 0]);
  });

  it("removes a listener whose registration completes after teardown, and asks nothing then", async () => {
    setup();
    // Teardown comes while the registrations are under way.
    const listen = bridge.listen.bind(bridge);
    let unmount: () => void = () => undefined;
    bridge.listen = (event, handler) => {
      const off = listen(event, handler);
      if (event === "copilot:update") unmount();
      return off;
    };
    const view = render(<OverlayApp />);
    unmount = () => {
      view.unmount();
    };
    await advance(0);
    expect([bridge.handlerCount("capture:status"), bridge.handlerCount("copilot:update")]).toEqual([0, 0]);
    expect(emitted).toEqual([]);
  });

  it("cycles the see-through level, stores it as text and, on Linux, promises no moving", async () => {
    setup({ settings: { "ui.overlayOpacity": "0.5" } });
    await renderOverlay();
    const button = screen.getByLabelText("See-through");
    expect(button.getAttribute("title")).toBe("See-through: Ghost — click to cycle.");
    fireEvent.click(button);
    await advance(0);
    expect(screen.getByTestId("overlay").dataset.opacity).toBe("Solid");
    expect(calls("settings_set")).toEqual([{ key: "ui.overlayOpacity", value: "0.95" }]);
  });

  it("nudges with Control+Arrow and shrugs off a refused move", async () => {
    const moves: unknown[] = [];
    setup({
      window: (command, args) => {
        const replies: Record<string, unknown> = {
          "plugin:window|scale_factor": 2,
          "plugin:window|outer_position": { x: 1000, y: 500 },
          "plugin:window|outer_size": { width: 760, height: 1080 },
          "plugin:window|current_monitor": {
            name: null,
            position: { x: 0, y: 0 },
            size: { width: 3840, height: 2160 },
            scaleFactor: 2,
          },
        };
        if (command === "plugin:window|set_position") {
          moves.push(args);
          return Promise.reject(new Error("set_position not allowed for this window"));
        }
        return Promise.resolve(replies[command] ?? null);
      },
    });
    await renderOverlay();
    const kept = fireEvent.keyDown(window, { key: "ArrowRight", ctrlKey: true, shiftKey: true });
    await advance(0);
    expect(kept).toBe(false);
    fireEvent.keyDown(window, { key: "ArrowLeft", ctrlKey: true });
    fireEvent.keyDown(window, { key: "ArrowLeft", ctrlKey: true, altKey: true });
    await advance(0);
    expect(moves).toEqual([
      { label: "assistant", x: 1440, y: 500 },
      { label: "assistant", x: 920, y: 500 },
    ]);
    expect(screen.getByText("Ready")).toBeTruthy();
  });

  it("drags from the header but not its buttons, pins, unpins and hides its own window", async () => {
    setup();
    await renderOverlay();
    fireEvent.mouseDown(screen.getByText("Copilot"), { button: 0 });
    fireEvent.mouseDown(screen.getByLabelText("Hide"), { button: 0 });
    await advance(0);
    expect(calls("plugin:window|start_dragging")).toEqual([{ label: "assistant" }]);
    fireEvent.click(screen.getByLabelText("Pin on top"));
    fireEvent.click(screen.getByLabelText("Pin on top"));
    fireEvent.click(screen.getByLabelText("Hide"));
    await advance(0);
    expect(calls("plugin:window|set_always_on_top")).toEqual([
      { label: "assistant", alwaysOnTop: false },
      { label: "assistant", alwaysOnTop: true },
    ]);
    expect(calls("plugin:window|hide")).toEqual([{ label: "assistant" }]);
  });

  it("keeps Answer now disabled while the pending question is blank", async () => {
    setup();
    await renderOverlay();
    await publish({ active: true, cards: [], pushMode: true, pending: "  ", draft: { text: "", streaming: true } });
    const button = screen.getByRole("button", { name: /Answer now/ });
    expect(button.hasAttribute("disabled")).toBe(true);
    expect(screen.getByText("preparing…")).toBeTruthy();
    await publish({
      active: true,
      caption: "and how",
      cards: [],
      pushMode: true,
      pending: "Why Rust?",
      draft: { text: "Safety", streaming: false },
    });
    expect(screen.getByText("Q: Why Rust?")).toBeTruthy();
    expect(screen.getByText("Draft (ready on tap)")).toBeTruthy();
    expect(screen.getByText("and how")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Answer now/ }));
    await advance(0);
    expect(emitted.at(-1)?.event).toBe("answer:now");
  });

  it("stops following on a wheel up, stays still while the answer grows, and Latest resumes", async () => {
    setup();
    await renderOverlay();
    const list = screen.getByTestId("overlay-list");
    let height = 1000;
    Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => height });
    Object.defineProperty(list, "clientHeight", { configurable: true, get: () => 300 });
    await publish({ active: true, cards: [card("1"), card("2", { streaming: true, text: "Part" })], pushMode: false });
    expect(list.scrollTop).toBe(700);
    // jsdom fires no scroll event for a move by script; the browser does.
    fireEvent.scroll(list);
    fireEvent.wheel(list, { deltaY: -120 });
    list.scrollTop = 500;
    fireEvent.scroll(list);
    height = 1400;
    await publish({
      active: true,
      cards: [card("1"), card("2", { streaming: true, text: "Part two" })],
      pushMode: false,
    });
    expect(list.scrollTop).toBe(500);
    fireEvent.click(screen.getByRole("button", { name: /Latest/ }));
    expect(list.scrollTop).toBe(1100);
    // The overlay's own scroll does not count as the user's.
    fireEvent.scroll(list);
    expect(screen.queryByRole("button", { name: /Latest/ })).toBeNull();
    height = 1600;
    await publish({ active: true, cards: [card("1"), card("2"), card("3")], pushMode: false });
    expect(list.scrollTop).toBe(1300);
    fireEvent.scroll(list);
    // Scrolling back near the bottom by hand resumes following too.
    fireEvent.wheel(list, { deltaY: -50 });
    list.scrollTop = 1260;
    fireEvent.scroll(list);
    expect(screen.queryByRole("button", { name: /Latest/ })).toBeNull();
  });

  it("copies the newest finished card with text, and says so for 1400 ms", async () => {
    setup();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await renderOverlay();
    const copy = () => screen.getByRole("button", { name: /Copy/ });
    expect(copy().hasAttribute("disabled")).toBe(true);
    await publish({ active: true, cards: [card("1", { text: " " }), card("2", { streaming: true })], pushMode: false });
    expect(copy().hasAttribute("disabled")).toBe(true);
    await publish({
      active: true,
      cards: [
        card("1", { text: "Older" }),
        card("2", { text: "Newest finished" }),
        card("3", { text: "   " }),
        card("4", { streaming: true, text: "" }),
      ],
      pushMode: false,
    });
    const cards = screen.getAllByTestId("overlay-card");
    expect(cards.map((c) => c.dataset.newest)).toEqual(["false", "false", "false", "true"]);
    expect(screen.getByText("—")).toBeTruthy();
    expect(screen.getByText("thinking…")).toBeTruthy();
    fireEvent.click(copy());
    await advance(0);
    expect(writeText).toHaveBeenCalledWith("Newest finished");
    expect(screen.getByText("Copied")).toBeTruthy();
    await advance(1399);
    expect(screen.getByText("Copied")).toBeTruthy();
    await advance(1);
    expect(screen.getByText("Copy")).toBeTruthy();
  });

  it("shows badges, warnings, the deep answer of each card with its failure mark, and a failed draft's mark", async () => {
    setup();
    await renderOverlay();
    await publish({
      active: true,
      cards: [
        card("g"),
        card("n", { grounding: "no_profile", warning: "Generic answer" }),
        card("w", { grounding: "weak", deepStreaming: true }),
        card("s", { grounding: null, source: "scan", deepText: "Use a heap." }),
        card("d", { grounding: null, deepText: "twenty minutes; I", deepWarning: "Answer failed: deep cut" }),
        card("e", { grounding: null, deepWarning: "Answer failed: deep refused" }),
      ],
      pushMode: true,
      pending: "Why Rust?",
      draft: { text: "", streaming: false, failure: "Answer failed: draft refused" },
    });
    for (const text of [
      "grounded",
      "generic — no CV",
      "weak evidence",
      "from your screen",
      "Generic answer",
      "deeper answer…",
      "Use a heap.",
      "twenty minutes; I",
      "Answer failed: deep cut",
      "Answer failed: deep refused",
    ])
      expect(screen.getByText(text)).toBeTruthy();
    // Only the deep answer still on its way has a spinner.
    expect(screen.getAllByText("deeper answer…").length).toBe(1);
    expect(screen.getAllByText("More detail (deep model)").length).toBe(4);
    expect(screen.getByTestId("overlay-draft-failure").textContent).toBe("Answer failed: draft refused");
    expect(screen.queryByText("preparing…")).toBeNull();
  });

  it("a scan outside a session becomes a card in the main window but none in the overlay", async () => {
    setup({ settings: { "ai.scan.modelEnabled": "true", "ai.scan.model": "o4-mini", "ai.model.chat": "gpt-4.1" } });
    // The main window's session, on the same event bus.
    const { deps } = fakeLiveSessionDeps({
      listen: (name, handler) => listenEvent(name, handler),
      emit: (event, payload) => {
        emitEvent(event, payload);
      },
    });
    const session = createLiveSession(deps);
    let finish: (text: string) => void = () => undefined;
    const solve = vi.fn<NonNullable<OverlayAppProps["solve"]>>(
      (request) =>
        new Promise((resolve) => {
          request.onDelta?.("Sort, ");
          request.onDelta?.("then scan.");
          finish = resolve;
        }),
    );
    await renderOverlay({ solve });
    await advance(0);
    fireEvent.click(screen.getByLabelText("Scan screen"));
    await advance(0);
    expect(solve.mock.calls[0]?.[0]).toMatchObject({ pngBase64: "UE5H", model: "o4-mini", reasoningEffort: "default" });
    expect(screen.getByText("reading the screen — the solution appears as a card below")).toBeTruthy();
    expect(screen.getByLabelText("Scan screen").hasAttribute("disabled")).toBe(true);
    expect(session.answers.store.getState().suggestions).toMatchObject([
      { text: "Sort, then scan.", streaming: true, source: "scan" },
    ]);
    act(() => {
      finish("");
    });
    await advance(200);
    const scans = emitted
      .filter((e) => e.event === "copilot:scan")
      .map((e) => e.payload as { id: string; text: string; streaming: boolean });
    expect(scans.map((s) => [s.text, s.streaming])).toEqual([
      ["Sort, ", true],
      ["Sort, then scan.", true],
      ["Sort, then scan.", false],
    ]);
    expect(new Set(scans.map((s) => s.id)).size).toBe(1);
    expect(session.answers.store.getState().suggestions).toMatchObject([
      { id: scans[0]?.id, question: "Problem on my screen (scanned)", text: "Sort, then scan.", streaming: false },
    ]);
    expect(session.answers.priorTurns().map((t) => t.answer)).toEqual(["Sort, then scan."]);
    expect(screen.queryByTestId("overlay-scan")).toBeNull();
    expect(screen.queryAllByTestId("overlay-card")).toEqual([]);
    expect(screen.getByText("Waiting for the first question.")).toBeTruthy();
    session.dispose();
  });

  it.each<[string, Record<string, string>, string, string]>([
    [
      "a scan model that is switched off",
      {
        "ai.scan.modelEnabled": "false",
        "ai.scan.model": "o4-mini",
        "ai.model.chat": "gpt-4.1",
        "ai.reasoning.effort": "high",
      },
      "gpt-4.1",
      "high",
    ],
    [
      "an empty scan model",
      { "ai.scan.modelEnabled": "true", "ai.scan.model": "", "ai.model.chat": "gpt-4.1" },
      "gpt-4.1",
      "default",
    ],
    ["nothing stored", {}, "gpt-4o", "default"],
  ])("scans with the chat model for %s", async (_name, settings, model, effort) => {
    setup({ settings });
    const solve = vi.fn<NonNullable<OverlayAppProps["solve"]>>(() => Promise.resolve("done"));
    await renderOverlay({ solve });
    fireEvent.click(screen.getByLabelText("Scan screen"));
    await advance(0);
    expect(solve.mock.calls.map(([r]) => [r.model, r.reasoningEffort])).toEqual([[model, effort]]);
  });

  it("a scan failing after some text ends the main window's card with that text", async () => {
    setup();
    const { deps } = fakeLiveSessionDeps({
      listen: (name, handler) => listenEvent(name, handler),
      emit: (event, payload) => {
        emitEvent(event, payload);
      },
    });
    const session = createLiveSession(deps);
    const solve = vi.fn<NonNullable<OverlayAppProps["solve"]>>((request) => {
      request.onDelta?.("Use two ");
      return Promise.reject(new Error("Scan failed"));
    });
    await renderOverlay({ solve });
    await advance(0);
    fireEvent.click(screen.getByLabelText("Scan screen"));
    await advance(200);
    expect(screen.getByText("Scan failed")).toBeTruthy();
    const scans = emitted
      .filter((e) => e.event === "copilot:scan")
      .map((e) => e.payload as { text: string; streaming: boolean });
    expect(scans.map((s) => [s.text, s.streaming])).toEqual([
      ["Use two ", true],
      ["Use two ", false],
    ]);
    expect(session.answers.store.getState().suggestions).toMatchObject([
      { text: "Use two ", streaming: false, source: "scan" },
    ]);
    session.dispose();
  });

  it("a scan whose answer stream the network cuts shows the live answers' network text", async () => {
    setup();
    const solve = vi.fn<NonNullable<OverlayAppProps["solve"]>>((request) => {
      request.onDelta?.("Use two ");
      return Promise.reject(new TypeError("Load failed"));
    });
    await renderOverlay({ solve });
    fireEvent.click(screen.getByLabelText("Scan screen"));
    await advance(0);
    expect(screen.getByText(PROVIDER_UNREACHABLE)).toBeTruthy();
    expect(screen.queryByText("Load failed")).toBeNull();
  });

  it("shows the session's failure above its cards while it lasts, as the main window words it", async () => {
    setup();
    let down = false;
    let runId = "";
    const { deps, answers } = fakeLiveSessionDeps({
      audioStart: (id) => {
        runId = id;
        return Promise.resolve(null);
      },
      listen: (name, handler) => listenEvent(name, handler),
      emit: (event, payload) => {
        emitEvent(event, payload);
      },
      transcribeChunk: (wav) => (down ? Promise.reject(new TypeError("Load failed")) : Promise.resolve({ text: wav })),
    });
    const session = createLiveSession(deps);
    await renderOverlay();
    await session.start({ mode: "consent_meeting", source: "s", audioSource: "system", consentConfirmed: true });
    const say = async (text: string) => {
      act(() => {
        bridge.deliver(`stt:${runId}:chunk`, { wavBase64: text, startMs: 0, rms: 0.1, endedBy: "silence" });
      });
      await advance(1000);
    };
    const errorShown = () => screen.queryByTestId("overlay-error")?.textContent ?? null;

    await say("Why queues?");
    act(() => {
      answers[0]?.resolve({ text: "They decouple producers.", grounding: "grounded" });
    });
    await advance(100);
    expect(errorShown()).toBeNull();

    down = true;
    await say("How do you shard?");
    const shown = session.engine.store.getState().error;
    expect(shown).toBe(PROVIDER_UNREACHABLE);
    expect(errorShown()).toBe(shown);
    expect(screen.getByText("They decouple producers.")).toBeTruthy();

    down = false;
    await say("How do you cache?");
    act(() => {
      answers[1]?.resolve({ text: "Read-through with a TTL.", grounding: "grounded" });
    });
    await advance(100);
    expect([session.engine.store.getState().error, errorShown()]).toEqual([null, null]);
    expect(screen.getByText("Read-through with a TTL.")).toBeTruthy();
    session.dispose();
  });

  it("says Listening only while the capture runs; an ended one says why and starts again from here", async () => {
    setup();
    const runs: string[] = [];
    const { deps } = fakeLiveSessionDeps({
      audioStart: (id) => {
        runs.push(id);
        return Promise.resolve(null);
      },
      listen: (name, handler) => listenEvent(name, handler),
      emit: (event, payload) => {
        emitEvent(event, payload);
      },
    });
    const session = createLiveSession(deps);
    await renderOverlay();
    await session.start({ mode: "consent_meeting", source: "s", audioSource: "system", consentConfirmed: true });
    await advance(100);
    const status = () => screen.getByTestId("overlay-status").textContent;
    expect(status()).toBe("Starting…");
    expect(screen.queryByText(/Listening/)).toBeNull();

    act(() => {
      bridge.deliver(
        `stt:${runs[0] ?? ""}:error`,
        "io error: A backend-specific error has occurred: the sound server is not answering (it may be stopped or hung)",
      );
    });
    await advance(100);
    expect(status()).toBe("Not listening");
    expect(screen.getByTestId("overlay-error").textContent).toBe(`${SERVER_NOT_ANSWERING}Start again`);
    expect(screen.queryByText(/Listening for/)).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Start again" }));
    await advance(100);
    expect(runs).toEqual([runs[0], runs[0]]);
    expect([status(), screen.queryByTestId("overlay-error")]).toEqual(["Starting…", null]);
    act(() => {
      bridge.deliver(`audio:${runs[0] ?? ""}:capturing`, null);
    });
    await advance(100);
    expect(status()).toBe("Listening");
    expect(screen.getByText("Listening for the question…")).toBeTruthy();

    // A device lost in mid-session: not listening, in words, and nothing to press while it reconnects.
    act(() => {
      bridge.deliver(`audio:${runs[0] ?? ""}:device-lost`, null);
    });
    await advance(100);
    expect([status(), screen.getByTestId("overlay-error").textContent]).toEqual(["Reconnecting…", DEVICE_LOST]);
    expect(screen.queryByText(/Listening for/)).toBeNull();
    act(() => {
      bridge.deliver(`audio:${runs[0] ?? ""}:capturing`, null);
    });
    await advance(100);
    expect([status(), screen.queryByTestId("overlay-error")]).toEqual(["Listening", null]);
    session.dispose();
  });

  it("shows a failed scan until clear is pressed", async () => {
    setup();
    await renderOverlay({ solve: () => Promise.reject(new Error("Vision request failed: 429")) });
    fireEvent.click(screen.getByLabelText("Scan screen"));
    await advance(0);
    expect(screen.getByText("Vision request failed: 429")).toBeTruthy();
    expect(emitted.filter((e) => e.event === "copilot:scan")).toEqual([]);
    fireEvent.click(screen.getByText("clear"));
    expect(screen.queryByTestId("overlay-scan")).toBeNull();
  });
});
