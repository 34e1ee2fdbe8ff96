/* eslint-disable @typescript-eslint/only-throw-error -- the real bridge rejects with {code, message} records */

import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installAccount } from "@/account";
import { liveSessionRunning } from "@/cv/cv-import";
import { LiveSessionProvider } from "@/live/hooks/use-live-session";
import { clearEmbedCache, clearProviderCache } from "@/ai";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { startStandIn, type Reply, type StandIn } from "@/test/ai-stand-in";
import { installFakeAccount, type FakeAccount } from "@/test/fake-account";
import { holdLiveStart } from "@/test/live-start";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { redirectOpenAi } from "@/test/openai-redirect";
import { renderPage } from "@/test/render-page";
import { pressOutsideDialog } from "@/test/dialogs";
import { DEEP_NEEDS_MODEL } from "@/live/components/copilot-settings/deep-mode-toggle";
import { LiveInterviewRoute } from "./live-interview-page";
import { DEVICE_GONE, DEVICE_LOST, SERVER_NOT_ANSWERING } from "@/live/engine/capture-state";
import { LOOPBACK_DRIVER_URL, VERIFY_FAILED } from "./live-rules";

let native: FakeNative;
let account: FakeAccount;
let server: StandIn;

beforeAll(async () => {
  server = await startStandIn();
});
afterAll(async () => {
  await server.close();
});

async function setUp(
  settings: Record<string, string> = {},
  secrets: Record<string, string> = { "ai.apiKey": "sk-test" },
) {
  for (const [k, v] of Object.entries(settings)) native.settings.set(k, v);
  for (const [k, v] of Object.entries(secrets)) native.secrets.set(k, v);
  await useSettingsStore.getState().refresh();
}

beforeEach(() => {
  server.requests.length = 0;
  redirectOpenAi(server.url);
  clearProviderCache();
  clearEmbedCache();
  native = installFakeNative();
  account = installFakeAccount(native);
  installAccount();
  native.on("audio_input_devices", () => ["Desk mic"]);
  native.on("audio_output_devices", () => ["Loopback sink", "Desk mic"]);
  // As a run whose stream opens: the page reads the session as listening from then on.
  native.on("audio_start", (a) => {
    const id = String(a.runId);
    queueMicrotask(() => {
      native.bridge.deliver(`audio:${id}:capturing`, null);
    });
    return null;
  });
  native.on("audio_stop", () => null);
  useSettingsStore.setState({ ...INITIAL_SETTINGS });
  useLiveActivityStore.setState({ session: false, starting: false, active: false, cvImports: 0 });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  removeBridge();
});

function renderLive() {
  return renderPage(
    <LiveSessionProvider>
      <LiveInterviewRoute />
    </LiveSessionProvider>,
  );
}

const startButton = () => screen.getByTestId<HTMLButtonElement>("live-start");
const consentBox = () => screen.getByRole("checkbox");
const languageSelect = () => screen.getByLabelText<HTMLSelectElement>(/Interview language/);
const deviceSelect = () => screen.getByLabelText<HTMLSelectElement>("Audio device");
const uploadButton = () => screen.getByTitle<HTMLButtonElement>("Upload a CV (PDF, DOCX, TXT, MD)");
const optionTexts = (select: HTMLSelectElement) => [...select.options].map((o) => o.textContent);

/** Mounted, with the stored language and both device lists read. */
async function ready() {
  renderLive();
  await waitFor(() => {
    expect(deviceSelect().options.length).toBe(3);
  });
}

async function startSession() {
  fireEvent.click(consentBox());
  if (languageSelect().value !== "en") fireEvent.change(languageSelect(), { target: { value: "en" } });
  fireEvent.click(startButton());
  await screen.findByTestId("live-status-bar");
}

const runId = () => String(native.calls("audio_start")[0]?.runId);

describe("LiveInterviewPage before a session", () => {
  it.each<[string, string | null, boolean, string, string, boolean]>([
    ["nothing ticked or chosen", null, false, "", "Confirm consent to start", false],
    ["consent without a language", null, true, "", "Choose a language to start", false],
    ["a language without consent", null, false, "de", "Confirm consent to start", false],
    ["consent and a language", null, true, "de", "Start listening", true],
    ["a stored locale matching no entry", "en-US", true, "", "Start listening", true],
  ])("%s", async (_name, stored, tick, pick, label, enabled) => {
    await setUp(stored === null ? {} : { "ai.language": stored });
    await ready();
    if (tick) fireEvent.click(consentBox());
    if (pick !== "") fireEvent.change(languageSelect(), { target: { value: pick } });
    expect([startButton().textContent, startButton().disabled]).toEqual([label, !enabled]);
    expect(languageSelect().selectedOptions[0]?.textContent).toBe(
      pick === "de" ? "German" : (stored ?? "Choose the language you'll be interviewed in…"),
    );
    expect(screen.queryByText("Pick a language to start listening.") === null).toBe(stored !== null || pick !== "");
    if (pick !== "")
      await waitFor(() => {
        expect(native.settings.get("ai.language")).toBe(pick);
      });
  });

  it("keeps Start disabled while a CV uploaded here is imported, then refreshes the active profile", async () => {
    await setUp();
    const { client } = renderLive();
    await waitFor(() => {
      expect(deviceSelect().options.length).toBe(3);
    });
    // Another page's copy of the active profile, fresh for another 30 s.
    client.setQueryData(["active-profile"], null);
    fireEvent.click(consentBox());
    fireEvent.change(languageSelect(), { target: { value: "en" } });
    expect(startButton().disabled).toBe(false);
    const extraction = { profile: { name: "Jane Doe" }, skills: [{ name: "Go" }], evidence: [], storyCandidates: [] };
    server.script({ json: { choices: [{ message: { content: JSON.stringify(extraction) } }] } });
    const release = native.hold("entity_put");
    const file = new File(["Jane Doe — backend engineer, Go and Kafka."], "cv.txt");
    fireEvent.change(screen.getByTestId("live-cv-file"), { target: { files: [file] } });
    await waitFor(() => {
      expect(server.requests).toHaveLength(1);
    });
    expect([startButton().textContent, startButton().disabled]).toEqual(["Preparing CV & role…", true]);
    release();
    await waitFor(() => {
      expect([startButton().textContent, startButton().disabled]).toEqual(["Start listening", false]);
    });
    expect([...native.entities.values()].some((e) => e.kind === "profile")).toBe(true);
    expect(client.getQueryState(["active-profile"])?.isInvalidated).toBe(true);
  });

  it("offers the output list for the interviewer and empties the device on a source switch", async () => {
    await setUp();
    await ready();
    expect(optionTexts(deviceSelect())).toEqual(["Default output device (loopback)", "Loopback sink", "Desk mic"]);
    fireEvent.change(deviceSelect(), { target: { value: "Loopback sink" } });
    fireEvent.click(screen.getByRole("button", { name: "Me (practice)" }));
    expect(deviceSelect().value).toBe("");
    expect(optionTexts(deviceSelect())).toEqual(["Default microphone", "Desk mic"]);
    expect(screen.getByText("Captures your microphone — for self-practice.")).toBeTruthy();
    expect(screen.queryByText(/BlackHole \(free\)/)).toBeNull();

    await startSession();
    expect(native.calls("audio_start")).toMatchObject([{ source: "microphone", deviceName: null }]);
    const record = [...native.entities.values()].find((e) => e.kind === "live_session");
    expect(record?.data).toMatchObject({
      mode: "consent_meeting",
      source: "Microphone · default",
      consentConfirmed: true,
    });
    expect(native.calls("plugin:window|show").length + native.calls("plugin:window|create").length).toBe(1);
  });

  it("opens the copilot settings in its dialog; a press outside the deep-mode question cancels only that", async () => {
    await setUp();
    await ready();
    fireEvent.click(screen.getByRole("button", { name: "This interview" }));
    const outer = await screen.findByRole("dialog", { name: "This interview" });
    fireEvent.click(within(outer).getByRole("button", { name: /Deep second answer/ }));
    await screen.findByRole("dialog", { name: "Enable deep mode?" });
    await pressOutsideDialog();
    expect(screen.queryByRole("dialog", { name: "Enable deep mode?" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "This interview" })).toBeTruthy();
    expect(native.settings.has("ai.dual.enabled")).toBe(false);
  });

  // Without an account the engine asks for a deep answer only with a deep model; with an
  // account the service writes it in its deep mode.
  it.each<{ when: string; settings: Record<string, string>; secrets: Record<string, string>; pill: string }>([
    {
      when: "without an account or a deep model",
      settings: {},
      secrets: { "ai.apiKey": "sk-test" },
      pill: "Needs a model",
    },
    {
      when: "with a deep model",
      settings: { "ai.dual.deepModel": "o3" },
      secrets: { "ai.apiKey": "sk-test" },
      pill: "On",
    },
    { when: "with an account", settings: {}, secrets: { "account.token": "t-1" }, pill: "On" },
  ])("Dual answers on $when: the deep-mode row says $pill", async ({ settings, secrets, pill }) => {
    await setUp({ "ai.dual.enabled": "true", ...settings }, secrets);
    await ready();
    fireEvent.click(screen.getByRole("button", { name: "This interview" }));
    const outer = await screen.findByRole("dialog", { name: "This interview" });
    const toggle = within(outer).getByRole("button", { name: /Deep second answer/ });
    expect([toggle.textContent, toggle.getAttribute("aria-pressed")]).toEqual([` Deep second answer${pill}`, "true"]);
    expect(within(outer).queryByText(DEEP_NEEDS_MODEL) !== null).toBe(pill === "Needs a model");
  });

  it("gives macOS its loopback driver texts and opens the driver page in the browser", async () => {
    native.on("app_info", () => ({
      version: "0.1.35",
      dataDir: "/d",
      dbPath: "/d/brindlemark.db",
      secretsHardwareBacked: true,
      secretsBackend: "Keychain",
      platform: "macos",
    }));
    await setUp();
    await ready();
    expect(deviceSelect().options[0]?.textContent).toBe("Auto-detect loopback driver (BlackHole…)");
    fireEvent.click(screen.getByRole("button", { name: "BlackHole (free)" }));
    await waitFor(() => {
      expect(native.calls("launch_target")).toEqual([{ kind: "url", value: LOOPBACK_DRIVER_URL }]);
    });
    fireEvent.click(screen.getByRole("button", { name: "Me (practice)" }));
    expect(screen.queryByRole("button", { name: "BlackHole (free)" })).toBeNull();
  });

  it("shows the unavailable instant mode for an Anthropic key without an account", async () => {
    await setUp({ "ai.provider": "anthropic" });
    await ready();
    expect(
      screen.getByText("Add an OpenAI key under Settings to enable. Falls back to chunked transcription."),
    ).toBeTruthy();
    const instant = screen.getByRole("switch", { name: "Instant mode" });
    expect([instant.getAttribute("aria-checked"), (instant as HTMLButtonElement).disabled]).toEqual(["false", true]);
    expect(screen.queryByTestId("response-speed")).toBeNull();
    await startSession();
    expect(within(screen.getByTestId("live-status-bar")).queryByText("Instant")).toBeNull();
  });
});

describe("LiveInterviewPage starting", () => {
  it("verifies the account, prepares the context (no CV upload meanwhile), starts the engine and opens the overlay", async () => {
    await setUp(
      { "ai.stt.realtime": "false", "account.deviceId": "dev-1" },
      { "account.token": "t-old", "account.refresh": "r-1" },
    );
    const { mint, prompt } = holdLiveStart(native, account);
    await ready();
    fireEvent.change(deviceSelect(), { target: { value: "Loopback sink" } });
    fireEvent.click(consentBox());
    fireEvent.change(languageSelect(), { target: { value: "en" } });
    expect(uploadButton().disabled).toBe(false);
    // The upload's own input, reached without its button, takes no file either.
    const fileInput = screen.getByTestId<HTMLInputElement>("live-cv-file");
    const refusesUpload = () => {
      fireEvent.change(fileInput, { target: { files: [new File(["Jane Doe — backend engineer, Go."], "cv.txt")] } });
      return [uploadButton().disabled, fileInput.disabled, screen.queryByText("Reading & extracting the CV…")];
    };
    fireEvent.click(startButton());
    await waitFor(() => {
      expect(startButton().textContent).toBe("Verifying your session…");
    });
    expect([startButton().disabled, ...refusesUpload()]).toEqual([true, true, true, null]);
    await act(async () => {
      mint.resolve();
      await Promise.resolve();
    });
    await waitFor(() => {
      expect(startButton().textContent).toBe("Preparing CV & role…");
    });
    expect([startButton().disabled, ...refusesUpload()]).toEqual([true, true, true, null]);
    expect(native.calls("audio_start")).toEqual([]);
    prompt.resolve();

    await screen.findByTestId("live-status-bar");
    expect(native.secrets.get("account.token")).toBe("t-new");
    expect(native.calls("audio_start")).toMatchObject([
      { source: "system", deviceName: "Loopback sink", mode: "chunked" },
    ]);
    const record = [...native.entities.values()].find((e) => e.kind === "live_session");
    expect(record?.data).toMatchObject({ source: "Computer audio · Loopback sink" });
    await waitFor(() => {
      expect(native.calls("plugin:window|show").length).toBe(1);
    });
    expect(screen.queryByTestId("consent-card")).toBeNull();
    expect(screen.getByText("Listening for the interviewer…")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await screen.findByTestId("consent-card");
    expect(screen.queryByTestId("live-status-bar")).toBeNull();
    expect(native.calls("audio_stop").length).toBe(1);
    expect(server.requests.filter((r) => r.path.includes("chat"))).toEqual([]);
    expect([...native.entities.values()].some((e) => e.kind === "profile")).toBe(false);
  });

  it("shows a failed engine start under the start button and still opens the overlay", async () => {
    await setUp({ "ai.stt.realtime": "false", "ai.language": "en" });
    native.fail("audio_start", { code: "IO", message: "io error: no input device" });
    await ready();
    fireEvent.click(consentBox());
    fireEvent.click(startButton());
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("no input device");
    expect([screen.queryByTestId("live-status-bar"), startButton().textContent]).toEqual([null, "Start listening"]);
    await waitFor(() => {
      expect(native.calls("plugin:window|show").length).toBe(1);
    });
  });

  it("a Stop before the capture's start has answered ends the start: Start and a CV import are free again", async () => {
    await setUp({ "ai.stt.realtime": "false", "ai.language": "en" });
    const release = native.hold("audio_start");
    await ready();
    fireEvent.click(consentBox());
    fireEvent.click(startButton());
    await waitFor(() => {
      expect(native.calls("audio_start")).toHaveLength(1);
    });
    expect(liveSessionRunning()).toBe(true);
    fireEvent.click(await screen.findByRole("button", { name: "Stop" }));
    await screen.findByTestId("consent-card");
    expect([startButton().textContent, startButton().disabled]).toEqual(["Start listening", false]);
    expect(liveSessionRunning()).toBe(false);

    // The late answer changes nothing, and the next start runs as any other.
    release();
    await waitFor(() => {
      expect(native.calls("audio_stop").length).toBeGreaterThanOrEqual(2);
    });
    expect([startButton().disabled, liveSessionRunning()]).toEqual([false, false]);
    fireEvent.click(startButton());
    await screen.findByText("Listening for the interviewer…");
    expect(native.calls("audio_start")).toHaveLength(2);
  });

  // The account check's outcomes are tested beside it; here, what the page makes of them.
  it.each<[string, Record<string, string>, () => unknown, "silent" | "error"]>([
    [
      "a revoked session ends silently",
      { "account.token": "t-old" },
      () => ({ ok: false, code: "unauthorized", error: "revoked" }),
      "silent",
    ],
    [
      "no stored token is a page error",
      {},
      () => {
        throw { code: "IO", message: "io error: refused" };
      },
      "error",
    ],
  ])("%s", async (_name, token, mint, outcome) => {
    await setUp(
      { "ai.stt.realtime": "false", "ai.language": "en" },
      { ...token, "account.refresh": "r-1", "ai.apiKey": "sk-test" },
    );
    useSettingsStore.setState({ accountConnected: true });
    account.mint = mint;
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await ready();
    fireEvent.click(consentBox());
    fireEvent.click(startButton());
    await waitFor(() => {
      expect(native.calls("account_mint_token").length).toBe(1);
    });
    await waitFor(() => {
      expect(startButton().textContent).toBe("Start listening");
    });
    expect(screen.queryByText(VERIFY_FAILED) !== null).toBe(outcome === "error");
    expect(useSettingsStore.getState().sessionExpired).toBe(outcome === "silent");
    expect(native.calls("audio_start").length).toBe(0);
  });
});

describe("LiveInterviewPage during a session", () => {
  it("says Listening only while the capture runs; one that ended says why, and Start again recovers", async () => {
    await setUp({ "ai.stt.realtime": "false", "ai.language": "en" });
    native.on("audio_start", () => null);
    await ready();
    await startSession();
    const bar = () => within(screen.getByTestId("live-status-bar"));
    await waitFor(() => {
      expect(bar().getByText("Starting to listen…")).toBeTruthy();
    });
    expect(screen.queryByText(/Listening ·/)).toBeNull();
    expect(screen.queryByText("Listening for the interviewer…")).toBeNull();

    act(() => {
      native.bridge.deliver(
        `stt:${runId()}:error`,
        "io error: A backend-specific error has occurred: the sound server is not answering (it may be stopped or hung)",
      );
    });
    expect(bar().getByText("Listening stopped")).toBeTruthy();
    expect(bar().getByRole("alert").textContent).toBe(SERVER_NOT_ANSWERING);
    // Said once in the window, in words.
    expect(screen.getAllByText(SERVER_NOT_ANSWERING)).toHaveLength(1);
    expect(document.body.textContent).not.toMatch(/io error|backend-specific|Listening ·/);

    fireEvent.click(bar().getByRole("button", { name: "Start again" }));
    await waitFor(() => {
      expect(native.calls("audio_start")).toHaveLength(2);
    });
    expect(native.calls("audio_start").map((c) => [c.runId, c.mode])).toEqual([
      [runId(), "chunked"],
      [runId(), "chunked"],
    ]);
    expect(bar().getByText("Starting to listen…")).toBeTruthy();
    expect(screen.queryByText(SERVER_NOT_ANSWERING)).toBeNull();
    act(() => {
      native.bridge.deliver(`audio:${runId()}:capturing`, null);
    });
    expect(bar().getByText("Listening · AI assistance active")).toBeTruthy();
    expect(screen.getByText("Listening for the interviewer…")).toBeTruthy();
  });

  it("a device lost in mid-session is no listening, in words, in the bar and the push-to-answer box", async () => {
    await setUp({ "ai.stt.realtime": "false", "ai.live.pushToAnswer": "true" });
    await ready();
    await startSession();
    const bar = () => within(screen.getByTestId("live-status-bar"));
    const panel = () => within(screen.getByTestId("push-panel"));
    const WAITING = "Listening… let the interviewer finish, then tap “Answer now”.";
    await screen.findByText("Listening · AI assistance active");
    expect(panel().getByText(WAITING)).toBeTruthy();
    const claimsListening = () => /Listening( ·|…| for)/.test(document.body.textContent);

    act(() => {
      native.bridge.deliver(`audio:${runId()}:device-lost`, null);
    });
    expect(bar().getByRole("alert").textContent).toBe(DEVICE_LOST);
    expect(bar().queryByRole("button", { name: "Start again" })).toBeNull();
    expect(claimsListening()).toBe(false);
    act(() => {
      native.bridge.deliver(`audio:${runId()}:capturing`, null);
    });
    expect([bar().queryByRole("alert"), panel().queryByText(WAITING) !== null]).toEqual([null, true]);

    act(() => {
      native.bridge.deliver(`stt:${runId()}:error`, "io error: The requested device is no longer available.");
    });
    expect(bar().getByRole("alert").textContent).toBe(DEVICE_GONE);
    expect(claimsListening()).toBe(false);
  });

  it("a Stop after the capture ended leaves its words, not the native text, above Start", async () => {
    await setUp({ "ai.stt.realtime": "false", "ai.language": "en" });
    await ready();
    await startSession();
    await screen.findByText("Listening · AI assistance active");
    act(() => {
      native.bridge.deliver(`stt:${runId()}:error`, "io error: The requested device is no longer available.");
    });
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await screen.findByTestId("consent-card");
    expect(screen.getByText(DEVICE_GONE)).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/io error/);
  });

  it("meters the level and reports five silent seconds until a reading is heard", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await setUp({ "ai.stt.realtime": "false" });
    await ready();
    await startSession();
    const level = (rms: number) => {
      act(() => {
        native.bridge.deliver(`audio:${runId()}:level`, { rms });
      });
    };
    const meter = () => screen.getByTestId("level-meter").style.width;
    const silent =
      "No audio detected — is sound playing? System mode hears your computer's OUTPUT (the interviewer), not your mic.";
    level(0.004);
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(screen.queryByText(silent)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByText(silent)).toBeTruthy();
    level(0.5);
    expect(meter()).toBe("70%");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.queryByText(silent)).toBeNull();
    expect(screen.getByText("Listening for the interviewer…")).toBeTruthy();
    level(0.8);
    expect(meter()).toBe("100%");
  });

  it.each<[string, Record<string, string>, boolean]>([
    ["an own OpenAI key on the cloud engine", {}, true],
    ["the local engine", { "feature.localWhisper": "true" }, false],
  ])("the Instant badge with %s", async (_name, settings, badge) => {
    await setUp(settings);
    await ready();
    await startSession();
    const bar = within(screen.getByTestId("live-status-bar"));
    expect(bar.queryByText("Instant") !== null).toBe(badge);
    expect(bar.getByTitle("The speech-to-text engine this session is using").textContent).toMatch(
      badge ? /^Cloud/ : /^Local/,
    );
  });

  it("shows the caption, the last three lines, reconnects and the push-to-answer panel", async () => {
    await setUp({ "ai.live.pushToAnswer": "true", "feature.diarization": "true" });
    await ready();
    await startSession();
    const bar = within(screen.getByTestId("live-status-bar"));
    const panel = within(screen.getByTestId("push-panel"));
    const answerNow = panel.getByRole<HTMLButtonElement>("button", { name: /Answer now/ });
    expect(panel.getByText("Listening… let the interviewer finish, then tap “Answer now”.")).toBeTruthy();
    expect(answerNow.disabled).toBe(true);
    const send = (event: string, payload: unknown) => {
      act(() => {
        native.bridge.deliver(`stt:${runId()}:${event}`, payload);
      });
    };
    send("reconnecting", 2);
    expect(bar.getByText(/Reconnecting/).textContent).toBe(" Reconnecting 2/5");
    send("transcript", { text: "Tell me", itemId: "i0", final: false });
    expect(screen.getByTestId("live-caption").textContent).toBe("Tell me▋");
    expect(bar.queryByText(/Reconnecting/)).toBeNull();
    ["One.", "Two.", "Three.", "Four?"].forEach((text, i) => {
      send("transcript", { text, itemId: `i${String(i)}`, final: true });
    });
    const lines = [...screen.getByTestId("live-caption").children];
    expect(lines.map((l) => [l.textContent, l.classList.contains("text-muted-foreground")])).toEqual([
      ["Speaker 1Two. ", true],
      ["Speaker 1Three. ", true],
      ["Speaker 1Four? ", false],
    ]);
    expect(panel.getByText("One. Two. Three. Four?")).toBeTruthy();
    expect(answerNow.disabled).toBe(false);
  });

  it("answers a typed question into a card that stays after stop", async () => {
    await setUp({ "ai.stt.realtime": "false" });
    await ready();
    await startSession();
    server.script(
      { status: 400, json: { error: { message: "no embeddings here" } } },
      {
        sse: [
          `data: ${JSON.stringify({ choices: [{ delta: { content: "I led the **migration**." } }] })}\n\n`,
          "data: [DONE]\n\n",
        ],
      },
    );
    const input = screen.getByPlaceholderText("Type a question to answer now…");
    const send = screen.getByRole<HTMLButtonElement>("button", { name: "Send question" });
    fireEvent.change(input, { target: { value: "   " } });
    expect(send.disabled).toBe(true);
    fireEvent.change(input, { target: { value: "  Tell me about a migration.  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect((input as HTMLInputElement).value).toBe("");
    const card = await screen.findByTestId("answer-card");
    await waitFor(() => {
      expect(card.dataset.streaming).toBe("false");
    });
    expect(within(card).getByText("Q: Tell me about a migration.")).toBeTruthy();
    expect(card.textContent).toContain("I led the migration.");
    expect(screen.getByText("Answers").nextElementSibling?.textContent).toBe("1");

    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await screen.findByTestId("consent-card");
    expect(screen.getAllByTestId("answer-card")).toHaveLength(1);
  });

  it("an answer whose stream the connection ends half-way keeps its part and says it failed", async () => {
    await setUp({ "ai.stt.realtime": "false" });
    await ready();
    await startSession();
    const part = "I led the response to a database failover that took checkout down for twenty minutes; I";
    server.script(
      { status: 400, json: { error: { message: "no embeddings here" } } },
      { sse: [`data: ${JSON.stringify({ choices: [{ delta: { content: part } }] })}\n\n`] },
    );
    fireEvent.change(screen.getByPlaceholderText("Type a question to answer now…"), {
      target: { value: "Tell me about an outage." },
    });
    fireEvent.click(screen.getByRole("button", { name: "Send question" }));
    const card = await screen.findByTestId("answer-card");
    await waitFor(() => {
      expect(card.dataset.streaming).toBe("false");
    });
    expect(card.textContent).toContain(part);
    expect(card.textContent).toContain("Answer failed: The AI server is busy — please try again in a moment.");
  });

  it("a deep answer whose stream ends before its closing event keeps its part and says it failed", async () => {
    await setUp({ "ai.stt.realtime": "false", "ai.dual.enabled": "true", "ai.dual.deepModel": "gpt-4.1" });
    await ready();
    await startSession();
    const part = "I led the response to a database failover that took checkout down for twenty minutes; I";
    const delta = (content: string) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`;
    server.script(
      { status: 400, json: { error: { message: "no embeddings here" } } },
      { sse: [delta("The checkout outage."), "data: [DONE]\n\n"] },
      { sse: [delta(part)] },
    );
    fireEvent.change(screen.getByPlaceholderText("Type a question to answer now…"), {
      target: { value: "Tell me about an outage." },
    });
    fireEvent.click(screen.getByRole("button", { name: "Send question" }));
    const deep = await screen.findByTestId("deep-answer");
    await waitFor(() => {
      expect(deep.textContent).toContain("Answer failed: The AI server is busy — please try again in a moment.");
    });
    expect(deep.textContent).toContain(part);
    expect(server.requests.at(-1)?.body).toMatchObject({ model: "gpt-4.1" });
  });

  it.each<[string, Reply, string, string]>([
    [
      "fails with nothing received",
      { status: 400, json: { error: { message: "Rate limit reached for gpt-4o" } } },
      "—",
      "Rate limit reached for gpt-4o",
    ],
    [
      "is cut off half-way",
      { sse: [`data: ${JSON.stringify({ choices: [{ delta: { content: "Shipping under" } }] })}\n\n`] },
      "Shipping under",
      "The AI server is busy — please try again in a moment.",
    ],
  ])("a push-to-answer draft that %s is marked and its failure shown", async (_name, reply, shown, line) => {
    await setUp({ "ai.live.pushToAnswer": "true" });
    await ready();
    await startSession();
    server.script(reply);
    act(() => {
      native.bridge.deliver(`stt:${runId()}:transcript`, {
        text: "What is your biggest strength?",
        itemId: "i0",
        final: true,
      });
    });
    const failure = await screen.findByTestId("draft-failure", {}, { timeout: 5000 });
    expect(failure.textContent).toContain(`Answer failed: `);
    expect(failure.textContent).toContain(line);
    const panel = within(screen.getByTestId("push-panel"));
    expect(panel.queryByText("preparing…")).toBeNull();
    expect(panel.getByText(shown)).toBeTruthy();
    expect(screen.getAllByText(line, { exact: false }).length).toBeGreaterThan(1);
  });
});
