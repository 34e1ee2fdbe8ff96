// Moving the overlay with Control+Arrow: the step and the clamping to the current monitor, all
// in physical pixels.

import type { Monitor, Position, Size } from "@/shell";

export interface NudgeKey {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const DIRECTIONS: Record<string, readonly [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

/** The direction of a nudge key press (Control held, neither Alt nor Meta), else null. */
export function nudgeDirection(e: NudgeKey): readonly [number, number] | null {
  if (!e.ctrlKey || e.altKey || e.metaKey) return null;
  return DIRECTIONS[e.key] ?? null;
}

export interface NudgeInput {
  scale: number;
  big: boolean;
  direction: readonly [number, number];
  position: Position;
  size: Size;
  monitor: Pick<Monitor, "position" | "size"> | null;
}

/**
 * The new outer position. With a monitor known the window may leave it to the left, right
 * and bottom while 90 logical pixels stay on it, but never rises above its top edge.
 */
export function nudgedPosition({ scale, big, direction, position, size, monitor }: NudgeInput): Position {
  const step = Math.round((big ? 220 : 40) * scale);
  let x = position.x + direction[0] * step;
  let y = position.y + direction[1] * step;
  if (monitor !== null) {
    const m = Math.round(90 * scale);
    const { x: mx, y: my } = monitor.position;
    const { width: mw, height: mh } = monitor.size;
    x = Math.min(Math.max(x, mx - size.width + m), mx + mw - m);
    y = Math.min(Math.max(y, my), my + mh - m);
  }
  return { x, y };
}
