// Root component of the overlay window "assistant".

import { OverlayApp } from "./overlay-app";

export function FloatingApp() {
  return <OverlayApp />;
}
