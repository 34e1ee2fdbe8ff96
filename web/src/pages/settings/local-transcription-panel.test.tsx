import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WHISPER_REPO_LISTING_URL } from "@/local-stt/models";
import { resetLocalSttSetup } from "@/local-stt/setup-store";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeLocalStt, type FakeLocalStt } from "@/test/fake-local-stt";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { present } from "@/test/render-page";
import { advance } from "@/test/timers";
import { LocalTranscriptionPanel } from "./local-transcription-panel";

let native: FakeNative;
let stt: FakeLocalStt;
let listing: unknown;

beforeEach(() => {
  vi.useFakeTimers();
  resetLocalSttSetup();
  useSettingsStore.setState({ ...INITIAL_SETTINGS, loaded: true, platform: "linux" });
  native = installFakeNative();
  stt = installFakeLocalStt(native);
  listing = [];
  vi.stubGlobal("fetch", (url: string) =>
    url === WHISPER_REPO_LISTING_URL
      ? Promise.resolve(new Response(JSON.stringify(listing)))
      : Promise.reject(new Error(`test refused a request to ${url}`)),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  removeBridge();
});

const options = (label: string) =>
  [...screen.getByLabelText<HTMLSelectElement>(label).options].map((o) => o.textContent);

describe("LocalTranscriptionPanel", () => {
  it("downloads and starts, shows progress and the port, and polls the status every 5 s", async () => {
    stt.status = [false];
    stt.ping = [false, true];
    render(<LocalTranscriptionPanel />);
    await advance(0);
    expect(options("Model")).toHaveLength(6);
    expect(screen.getByLabelText<HTMLSelectElement>("Model").value).toBe("ggml-large-v3-turbo.bin");
    expect(options("Engine")[0]).toBe(
      "CPU — runs anywhere — not built for Linux: set an Engine path or zip URL in Advanced",
    );
    expect(screen.getByText("Stopped")).toBeDefined();

    fireEvent.click(screen.getByRole("button", { name: "Download & start" }));
    await advance(5);
    expect(screen.getByText("Downloading engine…")).toBeDefined();
    expect(screen.getByRole("button", { name: /Download & start/ }).hasAttribute("disabled")).toBe(true);
    await advance(10);
    expect(screen.getByText("Engine: 50%")).toBeDefined();
    stt.status = [true];
    await advance(2_000);
    expect(screen.getByText("Running on port 41234 ✓")).toBeDefined();
    expect(screen.getByText("Running")).toBeDefined();
    expect(screen.queryByText(/Engine: /)).toBeNull();
    // The model's size in the list goes with its download, to check a body of unknown length.
    expect(native.calls("local_stt_download_model").map((a) => a.expectedSize)).toEqual([1624555275]);

    const polls = native.calls("local_stt_status").length;
    await advance(15_000);
    expect(native.calls("local_stt_status").length).toBe(polls + 3);

    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await advance(0);
    expect(screen.getByText("Server stopped.")).toBeDefined();
    // Paths are stored for this model: the next start downloads nothing.
    expect(screen.getByRole("button", { name: "Start" })).toBeDefined();
  });

  it("replaces the fallback list with the repository's model files, and keeps it for an empty listing", async () => {
    listing = [{ path: "README.md" }];
    const first = render(<LocalTranscriptionPanel />);
    await advance(0);
    expect(options("Model")).toHaveLength(6);
    first.unmount();

    listing = [
      { path: "ggml-tiny.en.bin", size: 77691713 },
      { path: "ggml-base.bin", size: 147951465 },
    ];
    render(<LocalTranscriptionPanel />);
    await advance(0);
    // The stored default is not in the list; the select shows its first entry.
    expect(options("Model")).toEqual([
      "ggml-base.bin · 148 MB · multilingual",
      "ggml-tiny.en.bin · 78 MB · English only",
    ]);
    fireEvent.change(screen.getByLabelText("Model"), { target: { value: "ggml-tiny.en.bin" } });
    await advance(0);
    expect(native.settings.get("ai.stt.modelId")).toBe("ggml-tiny.en.bin");
  });

  it("uses a saved engine path instead of downloading an engine, and shows the server log", async () => {
    stt.status = [false, true];
    render(<LocalTranscriptionPanel />);
    await advance(0);
    fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    fireEvent.change(screen.getByLabelText("Engine path"), { target: { value: " /usr/local/bin/whisper-server " } });
    fireEvent.click(screen.getByRole("button", { name: "Save path" }));
    await advance(0);
    expect(native.settings.get("ai.stt.enginePath")).toBe("/usr/local/bin/whisper-server");
    expect(native.settings.get("ai.stt.engineInstalled")).toBe("auto");

    fireEvent.click(screen.getByRole("button", { name: "Download & start" }));
    await advance(1_000);
    expect(native.calls("local_stt_download_engine")).toEqual([]);
    expect(native.calls("local_stt_autostart")[0]?.enginePath).toBe("/usr/local/bin/whisper-server");

    fireEvent.change(screen.getByLabelText("Engine zip URL"), { target: { value: "https://example.invalid/w.zip" } });
    fireEvent.click(screen.getByRole("button", { name: "Save URL" }));
    await advance(0);
    expect(screen.getByLabelText<HTMLSelectElement>("Engine").value).toBe("custom");

    fireEvent.click(screen.getByRole("button", { name: "Server log" }));
    await advance(0);
    expect(screen.getByText("(log empty — the server may not have started; check the model/engine)")).toBeDefined();
    native.fail("local_stt_log", { code: "IO", message: "gone" });
    fireEvent.click(screen.getByRole("button", { name: "Server log" }));
    await advance(0);
    expect(screen.getByText("(no log)")).toBeDefined();
    fireEvent.click(present(screen.getAllByRole("button", { name: "Hide" })[1]));
    expect(screen.queryByText("(no log)")).toBeNull();
  });
});
