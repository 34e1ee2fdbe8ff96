// A read started ahead of the calls that need it (a live line arrives a quiet time before its
// turn can close and ask), served to the calls made within a few seconds of its start: a value
// changed in between is seen at most that much later. Ages are measured by the monotonic
// clock: a wall-clock step (waking from sleep, an NTP step) neither ages a read nor keeps it.

/** How long a read started ahead stays fresh enough to serve a call (ms). */
export const READ_AHEAD_MS = 3000;

export class ReadAhead<T> {
  private held: { at: number; key: unknown; value: T } | null = null;

  /** Holds `value` (a read just started) for the calls about `key`. */
  hold(value: T, key?: unknown): void {
    this.held = { at: performance.now(), key, value };
  }

  /** The held read while it is fresh (younger than `withinMs`) and about `key`; null otherwise. */
  fresh(key?: unknown, withinMs = READ_AHEAD_MS): T | null {
    const h = this.held;
    return h !== null && h.key === key && performance.now() - h.at < withinMs ? h.value : null;
  }

  /** `fresh`, and the held read is dropped: it serves one call at most. */
  take(key?: unknown): T | null {
    const value = this.fresh(key);
    this.held = null;
    return value;
  }

  drop(): void {
    this.held = null;
  }
}
