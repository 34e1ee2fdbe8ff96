// A press on the dimmed layer of the topmost open dialog, the way a pointer makes it. Dialogs
// start listening for outside presses a tick after they open, and dismiss a tick after it.

import { act, fireEvent } from "@testing-library/react";

const tick = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));

export async function pressOutsideDialog(): Promise<void> {
  await tick();
  const layers = document.querySelectorAll("[data-slot=dialog-overlay]");
  const top = layers[layers.length - 1];
  if (top === undefined) throw new Error("no dialog layer");
  fireEvent.pointerDown(top);
  fireEvent.click(top);
  await tick();
}
