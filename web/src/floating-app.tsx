// Root component of the overlay window "assistant".

import { OverlayApp } from "./overlay/overlay-app";

export function FloatingApp() {
  return <OverlayApp />;
}
