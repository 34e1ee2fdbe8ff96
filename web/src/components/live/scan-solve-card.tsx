// Stand-in for the scan-to-solve card until its own implementation lands; it keeps the card's
// title and properties so the live page can mount it.

import type { ReactNode } from "react";
import { Card, CardHeader, CardTitle } from "@/components/ui/card";

export interface ScanSolveCardProps {
  onSolved?: (text: string) => void;
  onStream?: (id: string, text: string, streaming: boolean) => void;
}

export const ScanSolveCard: (props: ScanSolveCardProps) => ReactNode = () => (
  <Card data-testid="scan-solve-card">
    <CardHeader>
      <CardTitle>Scan screen → solve</CardTitle>
    </CardHeader>
  </Card>
);
