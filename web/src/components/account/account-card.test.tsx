import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ACCOUNT_BASE_URL_REFUSED } from "@/account";
import { DEFAULT_ACCOUNT_BASE_URL } from "@/config/constants";
import { SessionExpiredOverlay } from "@/components/layout/session-expired-overlay";
import { applyAccountState, INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { installFakeAccount, type FakeAccount } from "@/test/fake-account";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { AccountCard } from "./account-card";

let native: FakeNative;
let account: FakeAccount;

beforeEach(() => {
  useSettingsStore.setState({ ...INITIAL_SETTINGS, loaded: true });
  native = installFakeNative();
  account = installFakeAccount(native);
});
afterEach(removeBridge);

const button = (name: string) => screen.getByRole("button", { name });
const codeInput = () => screen.getByPlaceholderText("Paste sign-in code");

async function startSignIn(name: string) {
  fireEvent.click(button(name));
  await screen.findByPlaceholderText("Paste sign-in code");
  await waitFor(() => {
    expect(native.calls("launch_target")).toHaveLength(1);
  });
}

describe("AccountCard", () => {
  it("signs in with a pasted code, then shows the account and signs out", async () => {
    render(<AccountCard />);
    expect(
      screen.getByText("Your browser opens to complete sign-in securely; we return here automatically."),
    ).toBeDefined();
    await startSignIn("Sign in with email");
    expect(
      screen.getByText(
        "Waiting for you to finish in the browser… If the app didn't open automatically after you signed in, paste the code shown in your browser here:",
      ),
    ).toBeDefined();
    expect((button("Sign in with Google") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Sign in with email") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Submit") as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(codeInput(), { target: { value: " code-7 " } });
    fireEvent.keyDown(codeInput(), { key: "Enter" });
    await screen.findByText("ada@example.com");
    expect(native.calls("auth_exchange_code")[0]?.code).toBe("code-7");

    fireEvent.click(button("Disconnect"));
    await screen.findByRole("button", { name: "Sign in with email" });
    expect(native.secrets.size).toBe(0);
  });

  it("Cancel abandons a sign-in left unfinished in the browser, without an error", async () => {
    render(<AccountCard />);
    await startSignIn("Sign in with Google");
    fireEvent.click(button("Cancel"));
    await waitFor(() => {
      expect((button("Sign in with email") as HTMLButtonElement).disabled).toBe(false);
    });
    expect(screen.queryByPlaceholderText("Paste sign-in code")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(button("Sign in with email"));
    await waitFor(() => {
      expect(native.calls("launch_target")).toHaveLength(2);
    });
    expect(new URL(String(native.calls("launch_target")[1]?.value)).searchParams.get("provider")).toBeNull();
    fireEvent.click(button("Cancel"));
    await waitFor(() => {
      expect(screen.queryByPlaceholderText("Paste sign-in code")).toBeNull();
    });
  });

  it("a sign-in keeps running while the card is away: shown again, it stays disabled and one link completes it once", async () => {
    const first = render(<AccountCard />);
    await startSignIn("Sign in with email");
    first.unmount();
    render(<AccountCard />);
    expect((button("Sign in with Google") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Sign in with email") as HTMLButtonElement).disabled).toBe(true);
    expect(codeInput()).toBeDefined();

    act(() => {
      native.bridge.deliver("deep-link:auth", { code: "from-link", error: null });
    });
    await screen.findByText("ada@example.com");
    expect(native.calls("auth_exchange_code").map((a) => a.code)).toEqual(["from-link"]);
    expect(native.bridge.handlerCount("deep-link:auth")).toBe(0);
  });

  it("a sign-in that fails while the card is away shows its error once the card is back", async () => {
    account.exchange = () => ({ ok: false, code: "invalid_grant", error: "Code expired" });
    const first = render(<AccountCard />);
    await startSignIn("Sign in with email");
    first.unmount();
    render(<AccountCard />);
    act(() => {
      native.bridge.deliver("deep-link:auth", { code: "from-link", error: null });
    });
    expect((await screen.findByRole("alert")).textContent).toBe("Code expired (invalid_grant)");
    expect((button("Sign in with email") as HTMLButtonElement).disabled).toBe(false);
  });

  it("after a Cancel, a refusal of the new page's code shows under the spinner while its sign-in waits on", async () => {
    render(<AccountCard />);
    await startSignIn("Sign in with email");
    fireEvent.click(button("Cancel"));
    await waitFor(() => {
      expect((button("Sign in with email") as HTMLButtonElement).disabled).toBe(false);
    });
    account.exchange = () => ({ ok: false, code: "device_limit", error: "Too many devices on this account" });
    fireEvent.click(button("Sign in with email"));
    await waitFor(() => {
      expect(native.calls("launch_target")).toHaveLength(2);
    });
    act(() => {
      native.bridge.deliver("deep-link:auth", { code: "new-page", error: null });
    });
    expect((await screen.findByRole("status")).textContent).toBe(
      "Still waiting — a sign-in was refused: Too many devices on this account (device_limit)",
    );
    expect([codeInput(), screen.queryByRole("alert")]).toEqual([expect.anything(), null]);

    // Its own page's next link still completes it.
    account.exchange = () => ({ token: "opaque", expiresIn: 900 });
    act(() => {
      native.bridge.deliver("deep-link:auth", { code: "new-page-2", error: null });
    });
    await screen.findByRole("button", { name: "Disconnect" });
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows a refused sign-in with its code, and Google's provider key", async () => {
    account.exchange = () => ({ ok: false, code: "invalid_grant", error: "Code expired" });
    render(<AccountCard />);
    await startSignIn("Sign in with Google");
    expect(new URL(String(native.calls("launch_target")[0]?.value)).searchParams.get("provider")).toBe("google");
    fireEvent.change(codeInput(), { target: { value: "c" } });
    fireEvent.click(button("Submit"));
    expect((await screen.findByRole("alert")).textContent).toBe("Code expired (invalid_grant)");
    expect(screen.queryByPlaceholderText("Paste sign-in code")).toBeNull();
  });

  it("connects with a connect token and opens the dashboard", async () => {
    render(<AccountCard />);
    fireEvent.click(button("Use a connect token instead"));
    expect(button("Hide")).toBeDefined();
    const input = screen.getByPlaceholderText<HTMLInputElement>("Paste connect token");
    expect(input.type).toBe("password");
    expect((button("Connect") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button("Open dashboard to get a token"));
    await waitFor(() => {
      expect(native.calls("launch_target")).toEqual([{ kind: "url", value: `${DEFAULT_ACCOUNT_BASE_URL}/dashboard` }]);
    });
    fireEvent.change(input, { target: { value: "conn-1" } });
    fireEvent.click(button("Connect"));
    await screen.findByText("ada@example.com");
    expect(native.secrets.get("account.refresh")).toBe("conn-1");
  });

  it("refuses a base URL that is neither https nor loopback, and saves a good one", async () => {
    render(<AccountCard />);
    const input = screen.getByLabelText("Web app URL (advanced)");
    fireEvent.change(input, { target: { value: "http://accounts.example.com" } });
    fireEvent.click(button("Save"));
    expect((await screen.findByRole("alert")).textContent).toBe(ACCOUNT_BASE_URL_REFUSED);
    expect(native.calls("settings_set")).toEqual([]);

    fireEvent.change(input, { target: { value: "http://127.0.0.1:4000/" } });
    fireEvent.click(button("Save"));
    await waitFor(() => {
      expect(native.settings.get("account.baseUrl")).toBe("http://127.0.0.1:4000");
    });
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("SessionExpiredOverlay", () => {
  it("covers the window without a close control until a sign-in succeeds", async () => {
    render(<SessionExpiredOverlay />);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    act(() => {
      applyAccountState({ sessionExpired: true, accountConnected: false });
    });
    const dialog = await screen.findByRole("alertdialog", { name: "Your session expired" });
    expect(dialog.textContent).toContain(
      "For your security you've been signed out. Log in again to keep using AI features.",
    );
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual([
      "Log in with Google",
      "Log in with email",
    ]);
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByRole("alertdialog")).toBeDefined();

    fireEvent.click(button("Log in with email"));
    await screen.findByText(
      "Waiting for you to finish in the browser… If the app didn't return automatically, paste the code shown in your browser:",
    );
    await waitFor(() => {
      expect(native.calls("launch_target")).toHaveLength(1);
    });
    // The wrong provider's page, abandoned: the dialog offers the sign-in again.
    fireEvent.click(button("Cancel"));
    await waitFor(() => {
      expect((button("Log in with email") as HTMLButtonElement).disabled).toBe(false);
    });
    expect(screen.getByRole("alertdialog")).toBeDefined();
    fireEvent.click(button("Log in with email"));
    await waitFor(() => {
      expect(native.calls("launch_target")).toHaveLength(2);
    });
    act(() => {
      native.bridge.deliver("deep-link:auth", { code: "from-link", error: null });
    });
    await waitFor(() => {
      expect(screen.queryByRole("alertdialog")).toBeNull();
    });
    expect(useSettingsStore.getState()).toMatchObject({ sessionExpired: false, accountConnected: true });
  });
});
