// Hands one address from the Launcher to the In-App Browser page, which takes it once.

import { create } from "zustand";

export interface BrowserLaunchState {
  pendingUrl: string | null;
  request: (url: string) => void;
  /** The pending address, now cleared. */
  consume: () => string | null;
}

export const useBrowserLaunchStore = create<BrowserLaunchState>()((set, get) => ({
  pendingUrl: null,
  request(url) {
    set({ pendingUrl: url });
  },
  consume() {
    const url = get().pendingUrl;
    set({ pendingUrl: null });
    return url;
  },
}));
