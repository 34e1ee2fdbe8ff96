/* eslint-disable @typescript-eslint/only-throw-error -- the real bridge rejects with {code, message} records */

import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HARD_RULES } from "@/ai/prompts";
import { resetLocalSttSetup } from "@/local-stt/setup-store";
import { applyAccountState, INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { standInForFile } from "@/test/ai-stand-in";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { present, renderPage } from "@/test/render-page";
import { CAPTURE_HINT_ON, CAPTURE_HINT_UNAVAILABLE } from "./settings-rules";
import { SettingsPage } from "./settings-page";

const server = standInForFile();
let native: FakeNative;

beforeEach(async () => {
  resetLocalSttSetup();
  native = installFakeNative();
  native.on("app_info", () => ({
    version: "0.1.35",
    dataDir: "/home/ada/.local/share/brindlemark",
    dbPath: "/home/ada/.local/share/brindlemark/brindlemark.db",
    secretsHardwareBacked: false,
    secretsBackend: "Secret Service (AES-256-GCM)",
    platform: "linux",
    captureProtectionAvailable: true,
  }));
  useSettingsStore.setState({ ...INITIAL_SETTINGS });
  await useSettingsStore.getState().refresh();
});
afterEach(() => {
  vi.unstubAllGlobals();
  removeBridge();
});

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const card = (slot: string) => {
  const el = document.querySelector(`[data-slot="${slot}"]`);
  if (!(el instanceof HTMLElement)) throw new Error(`no ${slot}`);
  return within(el);
};
const optionTexts = (select: HTMLElement) => [...(select as HTMLSelectElement).options].map((o) => o.textContent);

/** Picks the entry with `label` as a browser does: the entry already shown sends no change. */
function pickAsABrowser(select: HTMLSelectElement, label: string) {
  const option = present([...select.options].find((o) => o.textContent === label));
  if (select.selectedOptions[0] === option) return;
  fireEvent.change(select, { target: { value: option.value } });
}

describe("SettingsPage", () => {
  it("saves a key, lists the account's models with a stored one first, and removes the key", async () => {
    await useSettingsStore.getState().setModel("chat", "my-tuned-model");
    native.fail("secret_set", { code: "CRYPTO", message: "keyring locked" });
    renderPage(<SettingsPage />);
    expect(await screen.findByText("Secrets encrypted with Secret Service (AES-256-GCM)")).toBeDefined();
    const chat = screen.getByLabelText("Answer (chat) model");
    expect(optionTexts(chat)).toEqual(["Add API key to load models"]);
    expect(
      screen.getByText("Add your API key below — the model dropdowns then populate live from your account."),
    ).toBeDefined();

    const key = screen.getByLabelText("API key");
    const keySave = card("ai-provider-card").getByRole<HTMLButtonElement>("button", { name: "Save" });
    expect(keySave.disabled).toBe(true);
    fireEvent.change(key, { target: { value: "  sk-test-123  " } });
    fireEvent.click(card("ai-provider-card").getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("keyring locked");

    native = installFakeNative();
    server.script({
      json: { data: [{ id: "o3" }, { id: "gpt-4o" }, { id: "text-embedding-3-small" }, { id: "whisper-1" }] },
    });
    fireEvent.click(card("ai-provider-card").getByRole("button", { name: "Save" }));
    await waitFor(() => {
      expect(optionTexts(screen.getByLabelText("Answer (chat) model"))).toEqual([
        "my-tuned-model",
        "gpt-4o",
        "o3",
        "Custom…",
      ]);
    });
    expect(native.secrets.get("ai.apiKey")).toBe("sk-test-123");
    expect(server.requests[0]?.headers.authorization).toBe("Bearer sk-test-123");
    expect(optionTexts(screen.getByLabelText("Embedding model"))).toEqual(["text-embedding-3-small", "Custom…"]);
    expect((key as HTMLInputElement).placeholder).toBe("•••••••••• (stored)");
    expect(screen.getByTitle("Reload available models from your account").textContent).toBe("2");

    fireEvent.change(screen.getByLabelText("Answer (chat) model"), { target: { value: "o3" } });
    await waitFor(() => {
      expect(native.settings.get("ai.model.chat")).toBe("o3");
    });
    expect(screen.getByText("Applied to this reasoning model.")).toBeDefined();

    fireEvent.click(button("Remove"));
    await waitFor(() => {
      expect(native.secrets.has("ai.apiKey")).toBe(false);
    });
  });

  it("keeps the pickers empty for Anthropic, and saves a custom model only when typed", async () => {
    native.secrets.set("ai.apiKey", "sk-ant");
    await useSettingsStore.getState().refresh();
    await useSettingsStore.getState().setProvider("anthropic");
    renderPage(<SettingsPage />);
    expect(optionTexts(screen.getByLabelText("Answer (chat) model"))).toEqual(["Add API key to load models"]);
    expect(server.requests).toEqual([]);

    // With a list, "Custom…" opens a text input; leaving it empty saves nothing.
    act(() => {
      useSettingsStore.setState({ provider: "openai" });
    });
    server.script({ json: { data: [{ id: "gpt-4o" }] } });
    const chat = await screen.findByRole("option", { name: "Custom…" });
    const select = present(chat.closest("select"));
    const setCalls = () => native.calls("settings_set").filter((c) => c.key === "ai.model.chat");
    fireEvent.change(select, { target: { value: "__custom__" } });
    const input = screen.getByPlaceholderText("e.g. gpt-5, gpt-4o, o3-mini");
    fireEvent.change(input, { target: { value: "  " } });
    fireEvent.blur(input);
    expect(setCalls()).toEqual([]);
    fireEvent.change(input, { target: { value: " gpt-5-mini " } });
    fireEvent.blur(input);
    await waitFor(() => {
      expect(setCalls()).toEqual([{ key: "ai.model.chat", value: "gpt-5-mini" }]);
    });
    fireEvent.click(button("List"));
    expect(screen.getByRole("option", { name: "gpt-5-mini" })).toBeDefined();
  });

  // An empty model reads as not chosen; the first listed model, which the browser would have
  // shown as chosen before, is then a change like any other and is stored.
  it.each([
    {
      box: "Dual answers (fast + deep)",
      picker: "Deep (second) model",
      key: "ai.dual.deepModel",
      note: "The deep answer needs a model: no deep answer comes until you choose one.",
    },
    {
      box: "Separate model for screen scan (coding)",
      picker: "Scan / coding model",
      key: "ai.scan.model",
      note: "No scan model chosen — scans use the answer model, gpt-4o, until you choose one.",
    },
  ])("$box on shows no model as chosen, and the first listed one is stored when picked", async (c) => {
    native.secrets.set("ai.apiKey", "sk-test");
    await useSettingsStore.getState().refresh();
    server.script({ json: { data: [{ id: "gpt-4o" }, { id: "o3" }] } });
    renderPage(<SettingsPage />);
    await waitFor(() => {
      expect(optionTexts(screen.getByLabelText("Answer (chat) model"))).toEqual(["gpt-4o", "o3", "Custom…"]);
    });
    fireEvent.click(screen.getByRole("switch", { name: c.box }));
    const picker = await screen.findByLabelText<HTMLSelectElement>(c.picker);
    expect(optionTexts(picker)).toEqual(["Choose a model — e.g. gpt-5.5-pro", "gpt-4o", "o3", "Custom…"]);
    expect(picker.selectedOptions[0]?.textContent).toBe("Choose a model — e.g. gpt-5.5-pro");
    expect(screen.getByText(c.note)).toBeDefined();

    pickAsABrowser(picker, "gpt-4o");
    await waitFor(() => {
      expect(native.settings.get(c.key)).toBe("gpt-4o");
    });
    expect(picker.selectedOptions[0]?.textContent).toBe("gpt-4o");
    expect(screen.queryByText(c.note)).toBeNull();
  });

  it("hides the provider card while an account is connected", () => {
    renderPage(<SettingsPage />);
    expect(screen.getByText("AI Provider")).toBeDefined();
    act(() => {
      applyAccountState({ accountConnected: true });
    });
    expect(screen.queryByText("AI Provider")).toBeNull();
    act(() => {
      applyAccountState({ accountConnected: false });
    });
    expect(screen.getByText("AI Provider")).toBeDefined();
  });

  it("stores only thresholds from 0 to 1", async () => {
    renderPage(<SettingsPage />);
    const input = screen.getByLabelText(/Unsupported-claim threshold/);
    const save = card("retrieval-privacy-card").getByRole("button", { name: "Save" });
    for (const text of ["1.01", "-0.1", "abc"]) {
      fireEvent.change(input, { target: { value: text } });
      fireEvent.click(save);
    }
    fireEvent.change(input, { target: { value: "1" } });
    fireEvent.click(save);
    await screen.findByText("Unsupported-claim threshold (1)");
    expect(native.calls("settings_set")).toEqual([{ key: "retrieval.threshold", value: "1" }]);
  });

  it("switches capture visibility at once and back when the call fails", async () => {
    native.settings.set("ui.captureHidden", "0");
    await useSettingsStore.getState().refresh();
    renderPage(<SettingsPage />);
    const toggle = screen.getByRole("switch", { name: "Show app while screen sharing" });
    await waitFor(() => {
      expect(toggle.getAttribute("aria-checked")).toBe("true");
    });
    expect(screen.getByText(CAPTURE_HINT_ON)).toBeDefined();
    expect(await screen.findByText("/home/ada/.local/share/brindlemark")).toBeDefined();

    native.fail("screen_capture_set_hidden", { code: "IO", message: "no window" });
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    await waitFor(() => {
      expect(toggle.getAttribute("aria-checked")).toBe("true");
    });
    expect(native.calls("screen_capture_set_hidden")).toEqual([{ hidden: true }]);
  });

  it("capture visibility switched on is still on when the page is opened again", async () => {
    // As the native command does: it stores the setting itself.
    native.on("screen_capture_set_hidden", (a) => {
      native.settings.set("ui.captureHidden", (a as { hidden: boolean }).hidden ? "1" : "0");
      return null;
    });
    const first = renderPage(<SettingsPage />);
    const toggle = screen.getByRole("switch", { name: "Show app while screen sharing" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(toggle);
    await waitFor(() => {
      expect(native.calls("screen_capture_set_hidden")).toEqual([{ hidden: false }]);
    });
    await waitFor(() => {
      expect(useSettingsStore.getState().screenCaptureHidden).toBe(false);
    });
    first.unmount();
    renderPage(<SettingsPage />);
    expect(screen.getByRole("switch", { name: "Show app while screen sharing" }).getAttribute("aria-checked")).toBe(
      "true",
    );
  });

  it("says when the platform cannot hide windows from capture", async () => {
    native.on("app_info", () => ({
      version: "0.1.35",
      dataDir: "/d",
      dbPath: "/d/brindlemark.db",
      secretsHardwareBacked: false,
      secretsBackend: "Secret Service (AES-256-GCM)",
      platform: "linux",
      captureProtectionAvailable: false,
    }));
    let hidden: unknown[] = [];
    native.on("screen_capture_set_hidden", (a) => {
      hidden = [...hidden, a.hidden];
      if (hidden.length === 2) throw { code: "IO", message: "no window" } as never;
      return null;
    });
    renderPage(<SettingsPage />);
    expect(await screen.findByText(CAPTURE_HINT_UNAVAILABLE)).toBeDefined();
    const toggle = screen.getByRole("switch", { name: "Show app while screen sharing" });
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    await waitFor(() => {
      expect(hidden).toEqual([false]);
    });
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    await waitFor(() => {
      expect(hidden).toEqual([false, true]);
    });
    // The second call failed: the switch returns to on.
    await waitFor(() => {
      expect(toggle.getAttribute("aria-checked")).toBe("true");
    });
  });

  it("wipes only for exactly DELETE, shows a failure, and resets every setting", async () => {
    await useSettingsStore.getState().setFeature("dsp", true);
    await useSettingsStore.getState().setModel("chat", "o3");
    renderPage(<SettingsPage />);
    fireEvent.click(button("Delete all data"));
    const dialog = await screen.findByRole("dialog", { name: "Delete all local data?" });
    const input = within(dialog).getByPlaceholderText("DELETE");
    const confirm = within(dialog).getByRole<HTMLButtonElement>("button", { name: "Permanently delete" });
    for (const text of ["delete", "DELETE ", ""]) {
      fireEvent.change(input, { target: { value: text } });
      expect(confirm.disabled).toBe(true);
    }
    fireEvent.change(input, { target: { value: "DELETE" } });
    expect(confirm.disabled).toBe(false);

    let wipes = 0;
    native.on("data_wipe_all", (a) => {
      wipes += 1;
      if (wipes === 1) throw { code: "IO", message: "could not remove files" } as never;
      expect(a.confirm).toBe("DELETE");
      native.settings.clear();
      return null;
    });
    fireEvent.click(confirm);
    expect((await within(dialog).findByRole("alert")).textContent).toBe("could not remove files");
    expect((input as HTMLInputElement).value).toBe("DELETE");
    expect(native.settings.get("feature.dsp")).toBe("true");

    fireEvent.click(confirm);
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).toBeNull();
    });
    expect(useSettingsStore.getState()).toMatchObject({ modelChat: "gpt-4o", features: { dsp: false } });
  });

  it("edits, resets and loads the live prompt", async () => {
    renderPage(<SettingsPage />);
    const box = screen.getByLabelText<HTMLTextAreaElement>("Live answer prompt");
    const save = card("live-prompt-editor").getByRole<HTMLButtonElement>("button", { name: "Save" });
    const reset = button("Reset to default") as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    expect(reset.disabled).toBe(true);
    fireEvent.click(button("Load default"));
    expect(box.value).toBe(HARD_RULES);
    expect(native.calls("settings_set")).toEqual([]);

    fireEvent.change(box, { target: { value: "  Be brief.  " } });
    fireEvent.click(save);
    await screen.findByText("Custom prompt active — you own the honesty rules.");
    expect(native.settings.get("ai.live.systemPrompt")).toBe("Be brief.");
    expect(save.textContent).toContain("Saved");

    fireEvent.click(reset);
    await screen.findByText("Default prompt (no-fabrication guard on).");
    expect(box.value).toBe("");
    // No stored prompt but typed text: reset stays enabled, stores empty and keeps the text.
    fireEvent.change(box, { target: { value: "draft" } });
    expect(reset.disabled).toBe(false);
    fireEvent.click(reset);
    await waitFor(() => {
      expect(native.calls("settings_set").filter((c) => c.key === "ai.live.systemPrompt")).toHaveLength(3);
    });
    expect(box.value).toBe("draft");
  });

  it("shows the local transcription panel under its row while the feature is on", async () => {
    native.on("local_stt_status", () => false);
    renderPage(<SettingsPage />);
    expect(document.querySelector("[data-slot=local-transcription-panel]")).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: "Local transcription (offline)" }));
    expect(await screen.findByRole("button", { name: "Download & start" })).toBeDefined();
    expect(native.settings.get("feature.localWhisper")).toBe("true");
    expect(screen.getAllByText("Active")).toHaveLength(1);
  });

  it("shows the budget cap under its row and stores a non-positive cap as 0", async () => {
    renderPage(<SettingsPage />);
    expect(screen.queryByLabelText("Cap (USD)")).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: "Budget alerts" }));
    const cap = await screen.findByLabelText<HTMLInputElement>("Cap (USD)");
    expect(native.settings.get("feature.budgetAlerts")).toBe("true");
    const save = present(cap.parentElement?.querySelector("button"));
    fireEvent.change(cap, { target: { value: "2.5" } });
    fireEvent.click(save);
    await waitFor(() => {
      expect(native.settings.get("feature.budgetCapUsd")).toBe("2.5");
    });
    fireEvent.change(cap, { target: { value: "-3" } });
    fireEvent.click(save);
    await waitFor(() => {
      expect(cap.value).toBe("");
    });
    expect(native.settings.get("feature.budgetCapUsd")).toBe("0");
  });
});
