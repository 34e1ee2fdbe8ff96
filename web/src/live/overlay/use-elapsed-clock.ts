// The overlay's session clock: whole seconds since the session turned active, 0 otherwise. Each
// tick reads a monotonic clock rather than counting ticks: a hidden window's timers are held
// back, and the time it spent hidden must still show once it is seen again.

import { useEffect, useRef, useState } from "react";

export function useElapsedClock(active: boolean, now: () => number = () => performance.now()): number {
  const [seconds, setSeconds] = useState(0);
  const clock = useRef(now);
  useEffect(() => {
    clock.current = now;
  });
  useEffect(() => {
    if (!active) return;
    const startedAt = clock.current();
    const update = () => {
      setSeconds(Math.floor((clock.current() - startedAt) / 1000));
    };
    const timer = setInterval(update, 1000);
    // Shown again: the right time at once, not at the next tick.
    document.addEventListener("visibilitychange", update);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", update);
      setSeconds(0);
    };
  }, [active]);
  return active ? seconds : 0;
}

/** "MM:SS": whole minutes (at least two digits) and seconds. */
export function formatClock(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const mm = String(Math.floor(whole / 60)).padStart(2, "0");
  const ss = String(whole % 60).padStart(2, "0");
  return `${mm}:${ss}`;
}
