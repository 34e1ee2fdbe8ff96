// Joins transcript fragments into one interviewer turn after a quiet interval whose length
// depends on the transcription path.

export type TranscriptPath = "chunked" | "realtime";

export interface TurnSegmenterOptions {
  onTurn: (text: string) => void;
  /** A complete line starts a quiet time of `ms`: `text` is the turn it closes unless more comes. */
  onQuietTime?: (text: string, ms: number) => void;
  chunkedDebounceMs?: number | null;
  realtimeMergeMs?: number | null;
  maxFragments?: number | null;
  maxAgeMs?: number | null;
  continuationMs?: number | null;
  /** Clock in milliseconds; injected so tests and the engine share one time source. */
  now?: () => number;
}

export interface TurnSegmenter {
  push(text: string, opts?: { complete?: boolean }): void;
  flush(): void;
  reset(): void;
  setPath(path: TranscriptPath): void;
  dispose(): void;
}

export function createTurnSegmenter(options: TurnSegmenterOptions): TurnSegmenter {
  const chunkedDebounceMs = options.chunkedDebounceMs ?? 1000;
  const realtimeMergeMs = options.realtimeMergeMs ?? 350;
  const maxFragments = options.maxFragments ?? 6;
  const maxAgeMs = options.maxAgeMs ?? 12000;
  const continuationMs = options.continuationMs ?? 15000;
  const now = options.now ?? (() => performance.now());

  let path: TranscriptPath = "chunked";
  let fragments: string[] = [];
  let firstAt = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const joined = () => fragments.join(" ").replace(/\s+/gu, " ").trim();

  const flush = () => {
    cancel();
    const text = joined();
    fragments = [];
    firstAt = 0;
    if (text) options.onTurn(text);
  };

  return {
    push(raw, opts) {
      const text = raw.trim();
      if (!text) return;
      const complete = opts?.complete ?? true;
      if (fragments.length === 0) firstAt = now();
      fragments.push(text);
      cancel();
      if (complete && (fragments.length >= maxFragments || now() - firstAt >= maxAgeMs)) {
        flush();
        return;
      }
      const wait = !complete ? continuationMs : path === "realtime" ? realtimeMergeMs : chunkedDebounceMs;
      timer = setTimeout(flush, wait);
      if (complete) options.onQuietTime?.(joined(), wait);
    },
    flush,
    reset() {
      cancel();
      fragments = [];
      firstAt = 0;
    },
    setPath(next) {
      if (next === path) return;
      flush();
      path = next;
    },
    dispose() {
      cancel();
      fragments = [];
      firstAt = 0;
    },
  };
}
