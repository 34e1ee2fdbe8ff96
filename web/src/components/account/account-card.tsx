// The Account card of the Settings page: sign-in through the browser or with a connect token,
// the connected account with sign-out, and the service address.

import { useState } from "react";
import {
  accountBase,
  connectAccount,
  disconnectAccount,
  isAcceptedAccountBaseUrl,
  ACCOUNT_BASE_URL_REFUSED,
} from "@/account";
import { GoogleLogo, Icons } from "@/components/icons";
import { SignInCodeBox } from "@/components/account/sign-in-code-box";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Field } from "@/components/ui/field";
import { Input } from "@/components/ui/input";
import { Separator } from "@/components/ui/separator";
import { accountErrorText, useAccountSignIn } from "@/hooks/use-account-sign-in";
import { useTransientFlag } from "@/hooks/use-transient-flag";
import { api } from "@/lib/api";
import { isDesktopShell } from "@/lib/desktop";
import { useSettingsStore } from "@/stores/settings-store";

const SAVED_MARK_MS = 1500;

function openDashboard(): Promise<unknown> {
  const url = `${accountBase()}/dashboard`;
  if (!isAcceptedAccountBaseUrl(url)) return Promise.reject(new Error(ACCOUNT_BASE_URL_REFUSED));
  if (isDesktopShell()) return api.launcher.launch("url", url);
  window.open(url, "_blank", "noopener,noreferrer");
  return Promise.resolve();
}

export function AccountCard() {
  const accountConnected = useSettingsStore((s) => s.accountConnected);
  const accountEmail = useSettingsStore((s) => s.accountEmail);
  const accountBaseUrl = useSettingsStore((s) => s.accountBaseUrl);
  const setAccountBaseUrl = useSettingsStore((s) => s.setAccountBaseUrl);
  const signInFlow = useAccountSignIn();
  const { signingIn, error, setError } = signInFlow;
  const [connectToken, setConnectToken] = useState("");
  const [baseUrlText, setBaseUrlText] = useState(accountBaseUrl);
  const [connecting, setConnecting] = useState(false);
  const [saved, markSaved] = useTransientFlag(SAVED_MARK_MS);
  const [showConnect, setShowConnect] = useState(false);

  const run = async (action: () => Promise<unknown>) => {
    setError(null);
    try {
      await action();
      return true;
    } catch (e) {
      setError(accountErrorText(e));
      return false;
    }
  };

  const connect = async () => {
    setConnecting(true);
    if (await run(() => connectAccount(connectToken))) setConnectToken("");
    setConnecting(false);
  };

  return (
    <Card data-slot="account-card">
      <CardHeader>
        <CardTitle>Account</CardTitle>
        <CardDescription>Sign in and AI runs through your account&apos;s managed service.</CardDescription>
      </CardHeader>
      <CardContent className="space-y-4">
        {accountConnected ? (
          <div className="flex items-center justify-between gap-3 rounded-md border p-3">
            <div className="flex min-w-0 items-center gap-2 text-sm">
              <Icons.checkCircle className="size-4 shrink-0 text-emerald-500" />
              {accountEmail !== null && (
                <span data-slot="account-email" className="truncate font-medium">
                  {accountEmail}
                </span>
              )}
            </div>
            <Button type="button" variant="outline" size="sm" onClick={() => void run(disconnectAccount)}>
              Disconnect
            </Button>
          </div>
        ) : (
          <div className="space-y-3">
            <p className="text-sm text-muted-foreground">
              Your browser opens to complete sign-in securely; we return here automatically.
            </p>
            <div className="flex flex-wrap gap-2">
              <Button
                type="button"
                variant="outline"
                disabled={signingIn}
                onClick={() => void signInFlow.start("google")}
              >
                {signingIn ? <Icons.spinner className="animate-spin" /> : <GoogleLogo />}
                Sign in with Google
              </Button>
              <Button type="button" disabled={signingIn} onClick={() => void signInFlow.start()}>
                {signingIn ? <Icons.spinner className="animate-spin" /> : <Icons.logIn />}
                Sign in with email
              </Button>
            </div>
            {signingIn && (
              <SignInCodeBox
                prompt="Waiting for you to finish in the browser… If the app didn't open automatically after you signed in, paste the code shown in your browser here:"
                hint={signInFlow.hint}
                code={signInFlow.code}
                onCodeChange={signInFlow.setCode}
                onSubmit={signInFlow.submit}
                onCancel={signInFlow.cancel}
              />
            )}
            <Button
              type="button"
              variant="link"
              className="h-auto px-0"
              onClick={() => {
                setShowConnect((v) => !v);
              }}
            >
              {showConnect ? "Hide" : "Use a connect token instead"}
            </Button>
            {showConnect && (
              <Field htmlFor="account-connect-token" label="Connect token">
                <div className="flex gap-2">
                  <Input
                    id="account-connect-token"
                    type="password"
                    placeholder="Paste connect token"
                    value={connectToken}
                    onChange={(e) => {
                      setConnectToken(e.target.value);
                    }}
                  />
                  <Button
                    type="button"
                    disabled={connecting || connectToken.trim() === ""}
                    onClick={() => void connect()}
                  >
                    {connecting && <Icons.spinner className="animate-spin" />}
                    Connect
                  </Button>
                </div>
                <Button type="button" variant="link" className="h-auto px-0" onClick={() => void run(openDashboard)}>
                  Open dashboard to get a token
                </Button>
              </Field>
            )}
          </div>
        )}
        {error !== null && (
          <p role="alert" className="text-sm text-red-500">
            {error}
          </p>
        )}
        <Separator />
        <Field htmlFor="account-base-url" label="Web app URL (advanced)">
          <div className="flex gap-2">
            <Input
              id="account-base-url"
              value={baseUrlText}
              onChange={(e) => {
                setBaseUrlText(e.target.value);
              }}
            />
            <Button
              type="button"
              variant="outline"
              onClick={() =>
                void run(() => setAccountBaseUrl(baseUrlText)).then((ok) => {
                  if (ok) markSaved();
                })
              }
            >
              {saved && <Icons.check />}
              Save
            </Button>
          </div>
        </Field>
      </CardContent>
    </Card>
  );
}
