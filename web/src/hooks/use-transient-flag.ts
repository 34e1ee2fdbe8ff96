// A mark such as "Saved" or "Copied" that clears itself a while after it was last raised.

import { useCallback, useEffect, useState } from "react";

/** `[on, raise]`: `raise()` turns the flag on; it goes off `ms` after the latest raise. */
export function useTransientFlag(ms: number): [boolean, () => void] {
  // Counts raises, 0 while off: each raise restarts the wait.
  const [raises, setRaises] = useState(0);
  useEffect(() => {
    if (raises === 0) return;
    const timer = setTimeout(() => {
      setRaises(0);
    }, ms);
    return () => {
      clearTimeout(timer);
    };
  }, [raises, ms]);
  const raise = useCallback(() => {
    setRaises((n) => n + 1);
  }, []);
  return [raises !== 0, raise];
}
