import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { standInForFile } from "@/test/ai-stand-in";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { renderPage } from "@/test/render-page";
import { pressOutsideDialog } from "@/test/dialogs";
import { deferred } from "@/test/timers";
import { CopilotSettingsPanel } from "./copilot-settings-panel";

const server = standInForFile();
let native: FakeNative | null;

beforeEach(() => {
  native = installFakeNative();
  useSettingsStore.setState({ ...INITIAL_SETTINGS });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeBridge();
});

const fake = () => {
  if (native === null) throw new Error("no native core");
  return native;
};

async function setUp(
  settings: Record<string, string> = {},
  secrets: Record<string, string> = { "ai.apiKey": "sk-test" },
) {
  for (const [k, v] of Object.entries(settings)) fake().settings.set(k, v);
  for (const [k, v] of Object.entries(secrets)) fake().secrets.set(k, v);
  await useSettingsStore.getState().refresh();
}

const select = (name: string) => screen.getByLabelText<HTMLSelectElement>(name);
const optionTexts = (name: string) => [...select(name).options].map((o) => o.textContent);
const pressed = () => screen.getAllByRole("button", { pressed: true }).map((b) => b.textContent);
const LOADING = "Loading saved preferences…";
/** The four shown values: language, length and tone (pressed buttons), coding language. */
const shown = () => [
  select("Language").value,
  ...pressed().filter((t) => !/On|Off/.test(t)),
  select("Coding language").value,
];

describe("CopilotSettingsPanel values", () => {
  it.each<[string, Record<string, string> | "fails", string[]]>([
    ["nothing stored shows the defaults", {}, ["", "Paragraph", "Professional", "any"]],
    [
      "stored values, an empty language and a two-letter code stay as stored",
      { "ai.answer.tone": "friendly", "ai.answer.length": "short", "ai.language": "", "ai.coding.language": "go" },
      ["", "Short", "Friendly", "go"],
    ],
    ["a locale stays as stored", { "ai.language": "en-GB" }, ["en-GB", "Paragraph", "Professional", "any"]],
    ["a failed load keeps the defaults", "fails", ["", "Paragraph", "Professional", "any"]],
  ])("%s", async (_name, stored, values) => {
    for (const [k, v] of Object.entries(stored === "fails" ? {} : stored)) fake().settings.set(k, v);
    const read = deferred();
    fake().on("settings_all", () =>
      read.promise.then(() => {
        if (stored === "fails") throw new Error("db locked");
        return Object.fromEntries(fake().settings);
      }),
    );
    renderPage(<CopilotSettingsPanel />);
    expect(screen.getByText(LOADING)).toBeTruthy();
    read.resolve();
    await waitFor(() => {
      expect(screen.queryByText(LOADING)).toBeNull();
    });
    expect(shown()).toEqual(values);
  });

  it("keeps a change made while loading and fills the other values from the load", async () => {
    for (const [k, v] of Object.entries({
      "ai.answer.length": "short",
      "ai.coding.language": "go",
      "ai.answer.tone": "assertive",
    })) {
      fake().settings.set(k, v);
    }
    const read = deferred();
    fake().on("settings_all", () => read.promise.then(() => Object.fromEntries(fake().settings)));
    renderPage(<CopilotSettingsPanel />);
    fireEvent.click(screen.getByRole("button", { name: "Friendly" }));
    read.resolve();
    await waitFor(() => {
      expect(screen.queryByText(LOADING)).toBeNull();
    });
    expect(shown()).toEqual(["", "Short", "Friendly", "go"]);
  });

  it("a value stored elsewhere through the store shows at once in an open panel", async () => {
    await setUp({ "ai.answer.length": "short" });
    renderPage(<CopilotSettingsPanel />);
    expect(shown()).toEqual(["", "Short", "Professional", "any"]);
    await act(() => useSettingsStore.getState().setSettings({ answerLength: "bullet", language: "de-DE" }));
    expect(shown()).toEqual(["de-DE", "Bullet point", "Professional", "any"]);
  });

  it("a value stored elsewhere after an edit here shows at once, also after a failed write", async () => {
    await setUp();
    renderPage(<CopilotSettingsPanel />);
    fireEvent.click(screen.getByRole("button", { name: "Friendly" }));
    await waitFor(() => {
      expect(fake().settings.get("ai.answer.tone")).toBe("friendly");
    });
    fake().fail("settings_set", { code: "DB", message: "read-only" });
    fireEvent.click(screen.getByRole("button", { name: "Short" }));
    expect(shown()).toEqual(["", "Short", "Friendly", "any"]);
    // Another window's choices, as "settings:changed" brings them.
    act(() => {
      useSettingsStore.getState().applyStored({ "ai.answer.tone": "assertive", "ai.answer.length": "bullet" });
    });
    expect(shown()).toEqual(["", "Bullet point", "Assertive", "any"]);
  });

  it("runs outside the shell on the defaults", () => {
    removeBridge();
    native = null;
    renderPage(<CopilotSettingsPanel />);
    expect([screen.queryByText(LOADING), shown()]).toEqual([null, ["", "Paragraph", "Professional", "any"]]);
  });

  it("writes each change at once and shows Saved until 1500 ms after the last change", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await setUp();
    const onChange = vi.fn();
    renderPage(<CopilotSettingsPanel onChange={onChange} />);
    await waitFor(() => {
      expect(screen.queryByText(LOADING)).toBeNull();
    });
    fake().fail("settings_set", { code: "DB", message: "read-only" });
    fireEvent.click(screen.getByRole("button", { name: "Assertive" }));
    expect(screen.getByText("Confident and direct")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    fireEvent.click(screen.getByRole("button", { name: "Friendly" }));
    await act(() => vi.advanceTimersByTimeAsync(1400));
    expect(screen.getByText("Saved")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(screen.queryByText("Saved")).toBeNull();
    expect(fake().calls("settings_set")).toEqual([
      { key: "ai.answer.tone", value: "assertive" },
      { key: "ai.answer.tone", value: "friendly" },
    ]);
    expect(shown()).toEqual(["", "Paragraph", "Friendly", "any"]);
    expect(onChange).toHaveBeenLastCalledWith({
      length: "paragraph",
      tone: "friendly",
      codingLanguage: "any",
      language: "",
    });
  });
});

describe("CopilotSettingsPanel model and mode widgets", () => {
  it("lists the account's chat models with the current one first and counts them on the reload button", async () => {
    await setUp({ "ai.model.chat": "my-tuned" });
    server.script({ json: { data: [{ id: "o3" }, { id: "gpt-4o" }, { id: "whisper-1" }] } });
    renderPage(<CopilotSettingsPanel />);
    await waitFor(() => {
      expect(optionTexts("AI model")).toEqual(["my-tuned", "gpt-4o", "o3", "Custom…"]);
    });
    expect(screen.getByTitle("Reload available models from your account").textContent).toBe("2");
    expect(optionTexts("Router model")).toEqual(["gpt-4o-mini", "gpt-4o", "o3", "Custom…"]);

    server.script({ status: 401, json: { error: { message: "bad key" } } });
    fireEvent.click(screen.getByTitle("Reload available models from your account"));
    await screen.findByText("Couldn't load models — enter one manually.");
    expect(screen.getByTitle("Reload available models from your account").textContent).toBe("retry");
  });

  it("switches to free text with Custom…, stores the trimmed model and nothing for a blank one", async () => {
    await setUp({ "ai.provider": "anthropic", "ai.model.chat": "" });
    renderPage(<CopilotSettingsPanel />);
    expect(screen.getByText("Anthropic chat model — type the model id.")).toBeTruthy();
    expect(optionTexts("AI model")).toEqual(["Add API key to load models", "Custom…"]);
    expect(select("AI model").value).toBe("__custom__");
    fireEvent.change(select("AI model"), { target: { value: "__custom__" } });
    const input = screen.getByPlaceholderText("e.g. gpt-5, gpt-4o, o3-mini");
    fireEvent.blur(input);
    fireEvent.change(input, { target: { value: "  claude-sonnet-4  " } });
    fireEvent.blur(input);
    await waitFor(() => {
      expect(fake().settings.get("ai.model.chat")).toBe("claude-sonnet-4");
    });
    expect(
      fake()
        .calls("settings_set")
        .filter((c) => c.key === "ai.model.chat"),
    ).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "List" }));
    expect(optionTexts("AI model")).toEqual(["claude-sonnet-4", "Custom…"]);
    expect(server.requests).toEqual([]);
  });

  it("turns smart triage off through the store and drops the router model", async () => {
    await setUp();
    renderPage(<CopilotSettingsPanel />);
    fireEvent.click(screen.getByRole("button", { name: /Smart triage/ }));
    await screen.findByText(/^Smart triage off — every turn/);
    expect([fake().settings.get("ai.triage.smart"), screen.queryByLabelText("Router model")]).toEqual(["false", null]);
  });

  it("asks before turning deep mode on; Cancel or a click outside keeps it off; off needs no question", async () => {
    await setUp({ "ai.dual.deepModel": "o3" });
    renderPage(<CopilotSettingsPanel />);
    const toggle = () => screen.getByRole("button", { name: /Deep second answer/ });
    const dialog = () => screen.queryByRole("dialog", { name: "Enable deep mode?" });
    fireEvent.click(toggle());
    await act(() => new Promise((r) => setTimeout(r, 0)));
    fireEvent.pointerDown(screen.getByText(/^Deep mode streams a second/));
    fireEvent.click(screen.getByText(/^Deep mode streams a second/));
    expect(dialog()).not.toBeNull();
    await pressOutsideDialog();
    expect(dialog()).toBeNull();
    fireEvent.click(toggle());
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect([dialog(), fake().settings.has("ai.dual.enabled")]).toEqual([null, false]);

    fireEvent.click(toggle());
    fireEvent.click(screen.getByRole("button", { name: "Enable deep mode" }));
    await waitFor(() => {
      expect(fake().settings.get("ai.dual.enabled")).toBe("true");
    });
    expect(toggle().textContent).toContain("On");
    fireEvent.click(toggle());
    await waitFor(() => {
      expect(fake().settings.get("ai.dual.enabled")).toBe("false");
    });
    expect(dialog()).toBeNull();
  });

  it("puts the provider notice in place of the model rows without a provider", async () => {
    await setUp({}, {});
    renderPage(<CopilotSettingsPanel />);
    expect(screen.getByText(/^The AI model picker needs an AI provider/)).toBeTruthy();
    expect(screen.getByText(/^Live triage needs an AI provider/)).toBeTruthy();
    expect(screen.queryByLabelText("AI model")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Bullet point" }));
    await waitFor(() => {
      expect(fake().settings.get("ai.answer.length")).toBe("bullet");
    });
  });
});
