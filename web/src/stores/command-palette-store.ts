// Whether the command palette is open.

import { create } from "zustand";

export interface CommandPaletteState {
  open: boolean;
  setOpen: (flag: boolean) => void;
  toggle: () => void;
}

export const useCommandPaletteStore = create<CommandPaletteState>()((set) => ({
  open: false,
  setOpen: (flag) => {
    set({ open: flag });
  },
  toggle: () => {
    set((state) => ({ open: !state.open }));
  },
}));
