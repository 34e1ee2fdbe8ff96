// Stands in front of AI features until an AI provider is usable (own key or account).

import type { ReactNode } from "react";
import { Link } from "react-router";
import { Icons } from "@/components/icons";
import { buttonVariants } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { ROUTES } from "@/config/constants";
import { useSettingsStore } from "@/stores/settings-store";

export function RequireProvider({ children, feature }: { children: ReactNode; feature?: string }) {
  const providerReady = useSettingsStore((s) => s.providerReady);
  if (providerReady) return children;
  const subject = feature === undefined || feature === "" ? "This feature needs" : `${feature} needs`;
  return (
    <div className="flex justify-center py-16">
      <Card className="w-full max-w-md text-center">
        <CardHeader className="items-center">
          <div className="mx-auto mb-2 flex size-12 items-center justify-center rounded-full bg-muted [&_svg]:size-6">
            <Icons.key />
          </div>
          <CardTitle>Connect an AI provider</CardTitle>
        </CardHeader>
        <CardContent className="space-y-4">
          <p className="text-sm text-muted-foreground">
            {subject} an AI provider. Add your API key in Settings — it is encrypted and stored locally on this device.
          </p>
          <Link to={ROUTES.settings} className={buttonVariants()}>
            Open Settings
          </Link>
        </CardContent>
      </Card>
    </div>
  );
}
