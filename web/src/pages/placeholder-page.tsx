// Stands in for a page that is not built yet, so that every route has something to show.

import { PageHeader } from "@/components/ui/page-header";

export function PlaceholderPage({ title }: { title: string }) {
  return (
    <div data-page-placeholder="">
      <PageHeader title={title} description="This page is not available yet." />
    </div>
  );
}
