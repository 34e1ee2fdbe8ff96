// Whether a live session holds the profile it answers from, and whether a CV import is on its
// way. The two exclude each other, since an import drops the other profiles' evidence. The
// update banner reads `active` too: it waits for the session to end before it downloads or
// relaunches.

import { create } from "zustand";

export interface LiveActivityState {
  /** The engine's session is starting or active. */
  session: boolean;
  /** The live page's Start is verifying the account or preparing the context. */
  starting: boolean;
  /** Either of the two. */
  active: boolean;
  /** CV imports on their way. */
  cvImports: number;
  /** The file of the CV import on its way; null when none is. */
  cvImportFile: string | null;
  /**
   * Ends the CV import on its way as cancelled, with nothing stored; null when none is, or once
   * it has begun to store its profile.
   */
  cancelCvImport: (() => void) | null;
  setSession: (flag: boolean) => void;
  setStarting: (flag: boolean) => void;
  /**
   * Marks a start as under way until the returned function is called; that call clears it
   * only while no later start has begun (a Stop may end a start whose call is still waiting).
   */
  beginStart: () => () => void;
  /**
   * Counts one CV import (of the named file) until the returned function is called; `cancel`
   * is offered as its Cancel meanwhile.
   */
  beginCvImport: (fileName?: string, cancel?: () => void) => () => void;
  /** Withdraws the Cancel of the import on its way: it has begun to store its profile. */
  withdrawCvImportCancel: () => void;
}

/** Whether a CV import is on its way, on this page or another: the one reading of the lock. */
export const selectCvImporting = (s: Pick<LiveActivityState, "cvImports">): boolean => s.cvImports > 0;

let startRun = 0;

export const useLiveActivityStore = create<LiveActivityState>()((set, get) => ({
  session: false,
  starting: false,
  active: false,
  cvImports: 0,
  cvImportFile: null,
  cancelCvImport: null,
  setSession: (flag) => {
    set((s) => ({ session: flag, active: flag || s.starting }));
  },
  setStarting: (flag) => {
    set((s) => ({ starting: flag, active: flag || s.session }));
  },
  beginStart: () => {
    const run = ++startRun;
    get().setStarting(true);
    return () => {
      if (run === startRun) get().setStarting(false);
    };
  },
  beginCvImport: (fileName, cancel) => {
    set((s) => ({ cvImports: s.cvImports + 1, cvImportFile: fileName ?? null, cancelCvImport: cancel ?? null }));
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      set((s) => ({
        cvImports: s.cvImports - 1,
        ...(s.cvImports === 1 ? { cvImportFile: null, cancelCvImport: null } : {}),
      }));
    };
  },
  withdrawCvImportCancel: () => {
    set({ cancelCvImport: null });
  },
}));
