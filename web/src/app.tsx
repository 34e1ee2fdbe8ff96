// Root component of the main window.

import { useState } from "react";
import { HashRouter } from "react-router";
import { AppProviders, createQueryClient } from "@/app/providers";
import { AppRoutes } from "@/app/router";
import { useAppBootstrap } from "@/app/use-app-bootstrap";

export function App() {
  useAppBootstrap();
  const [client] = useState(createQueryClient);
  return (
    <AppProviders client={client}>
      <HashRouter>
        <AppRoutes />
      </HashRouter>
    </AppProviders>
  );
}
