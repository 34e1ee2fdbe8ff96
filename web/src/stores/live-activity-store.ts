// Whether a live session is starting or running; set by the live session engine, read by the
// update banner, which waits for the session to end before it downloads or relaunches.

import { create } from "zustand";

export interface LiveActivityState {
  active: boolean;
  setActive: (flag: boolean) => void;
}

export const useLiveActivityStore = create<LiveActivityState>()((set) => ({
  active: false,
  setActive: (flag) => {
    set({ active: flag });
  },
}));
