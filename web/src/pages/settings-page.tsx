// The Settings page. Its first card is the account; the other cards join it below.

import { AccountCard } from "@/components/account/account-card";
import { PageHeader } from "@/components/ui/page-header";

export function SettingsPage() {
  return (
    <div>
      <PageHeader
        title="Settings"
        description="Local-first by design. Your data stays on this device; AI provider keys are encrypted at rest."
      />
      <div className="flex flex-col gap-6">
        <AccountCard />
      </div>
    </div>
  );
}
