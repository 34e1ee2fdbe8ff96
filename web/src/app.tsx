// Root component of the main window.

import { useState } from "react";
import { RouterProvider } from "react-router";
import { AppProviders, createQueryClient } from "@/app/providers";
import { createAppRouter } from "@/app/router";
import { useAppBootstrap } from "@/app/use-app-bootstrap";

export function App() {
  useAppBootstrap();
  const [client] = useState(createQueryClient);
  const [router] = useState(createAppRouter);
  return (
    <AppProviders client={client}>
      <RouterProvider router={router} />
    </AppProviders>
  );
}
