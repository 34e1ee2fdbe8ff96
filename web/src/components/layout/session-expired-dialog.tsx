// The dialog over the whole window once the service refused to re-mint the desktop token.

import { GoogleLogo, Icons } from "@/components/icons";
import { SignInCodeBox } from "@/components/account/sign-in-code-box";
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { Button } from "@/components/ui/button";
import { useAccountSignIn } from "@/hooks/use-account-sign-in";

export function ExpiredDialog() {
  const flow = useAccountSignIn();
  return (
    <AlertDialog open>
      <AlertDialogContent
        data-slot="session-expired-overlay"
        onEscapeKeyDown={(e) => {
          e.preventDefault();
        }}
      >
        <AlertDialogTitle>Your session expired</AlertDialogTitle>
        <AlertDialogDescription>
          For your security you&apos;ve been signed out. Log in again to keep using AI features.
        </AlertDialogDescription>
        <div className="flex flex-wrap gap-2">
          <Button type="button" variant="outline" disabled={flow.signingIn} onClick={() => void flow.start("google")}>
            {flow.signingIn ? <Icons.spinner className="animate-spin" /> : <GoogleLogo />}
            Log in with Google
          </Button>
          <Button type="button" disabled={flow.signingIn} onClick={() => void flow.start()}>
            {flow.signingIn ? <Icons.spinner className="animate-spin" /> : <Icons.logIn />}
            Log in with email
          </Button>
        </div>
        {flow.signingIn && (
          <SignInCodeBox
            prompt="Waiting for you to finish in the browser… If the app didn't return automatically, paste the code shown in your browser:"
            hint={flow.hint}
            code={flow.code}
            onCodeChange={flow.setCode}
            onSubmit={flow.submit}
            onCancel={flow.cancel}
          />
        )}
        {flow.error !== null && (
          <p role="alert" className="text-sm text-red-500">
            {flow.error}
          </p>
        )}
      </AlertDialogContent>
    </AlertDialog>
  );
}
