// The Settings page: account, the direct provider key while no account is connected,
// retrieval and privacy, the advanced features, the live answer prompt and the data wipe.

import { AccountCard } from "@/components/account/account-card";
import { PageHeader } from "@/components/ui/page-header";
import { useSettingsStore } from "@/stores/settings-store";
import { AdvancedFeaturesCard } from "./advanced-features-card";
import { AiProviderCard } from "./ai-provider-card";
import { DangerZoneCard } from "./danger-zone-card";
import { LivePromptEditor } from "./live-prompt-editor";
import { RetrievalPrivacyCard } from "./retrieval-privacy-card";

export function SettingsPage() {
  const accountConnected = useSettingsStore((s) => s.accountConnected);
  return (
    <div>
      <PageHeader
        title="Settings"
        description="Local-first by design. Your data stays on this device; AI provider keys are encrypted at rest."
      />
      <div className="flex flex-col gap-6">
        <AccountCard />
        {!accountConnected && <AiProviderCard />}
        <RetrievalPrivacyCard />
        <AdvancedFeaturesCard />
        <LivePromptEditor />
        <DangerZoneCard />
      </div>
    </div>
  );
}
