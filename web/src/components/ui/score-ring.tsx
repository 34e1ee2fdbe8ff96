import type * as React from "react";
import { clamp, cn } from "@/lib/utils";

export type ScoreRingProps = Omit<React.ComponentProps<"div">, "children"> & {
  value: number;
  size?: number;
  stroke?: number;
  label?: string;
};

/** A 0..100 score as a ring from red (0) to green (100), filled clockwise from the top. */
export function ScoreRing({ value, size = 96, stroke = 8, label, className, style, ...props }: ScoreRingProps) {
  const score = clamp(Number.isFinite(value) ? value : 0, 0, 100);
  const radius = (size - stroke) / 2;
  const circumference = 2 * Math.PI * radius;
  const hue = (score / 100) * 145;
  return (
    <div
      data-slot="score-ring"
      className={cn("relative inline-flex items-center justify-center", className)}
      style={{ width: size, height: size, ...style }}
      {...props}
    >
      <svg width={size} height={size} className="-rotate-90" aria-hidden="true">
        <circle cx={size / 2} cy={size / 2} r={radius} fill="none" strokeWidth={stroke} className="stroke-muted" />
        <circle
          data-slot="score-ring-arc"
          cx={size / 2}
          cy={size / 2}
          r={radius}
          fill="none"
          strokeWidth={stroke}
          strokeLinecap="round"
          stroke={`hsl(${String(hue)} 70% 52%)`}
          strokeDasharray={circumference}
          strokeDashoffset={circumference * (1 - score / 100)}
          style={{ transition: "stroke-dashoffset 600ms ease, stroke 600ms ease" }}
        />
      </svg>
      <div className="absolute inset-0 flex flex-col items-center justify-center">
        <span className="text-xl font-semibold tabular-nums">{Math.round(score)}</span>
        {label !== undefined && (
          <span className="text-[10px] uppercase tracking-wide text-muted-foreground">{label}</span>
        )}
      </div>
    </div>
  );
}
