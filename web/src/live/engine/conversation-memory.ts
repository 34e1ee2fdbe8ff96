// The conversation memory of a live session: the last few confirmed answers (and scanned
// problems' answers), cut to a length, which the next answers are given as the turns before
// them. Each answer is remembered once, by its id; a new session forgets it all.

import type { PriorTurn } from "@/live/ai/live-answer";

const SCAN_TURN_QUESTION = "[On-screen coding/design problem I scanned from my screen]";
const MEMORY_TURNS = 4;
const MEMORY_CHARS = 1200;

export interface MemoryDeps {
  setLastAnswer(text: string): void;
}

export interface ConversationMemory {
  /** Remembers an answer as the last one given and as a turn of the conversation. */
  remember(question: string, answer: string): void;
  /** The same, once per answer id. */
  rememberOnce(id: string, question: string, answer: string): void;
  /** Remembers a scanned problem's answer as a turn. */
  recordScanTurn(text: string): void;
  /** The turns the next answer is given, oldest first. */
  priorTurns(): PriorTurn[];
  /** A new session: the turns and the remembered ids are forgotten. */
  forget(): void;
}

export function createConversationMemory(deps: MemoryDeps): ConversationMemory {
  let remembered = new Set<string>();
  let memory: PriorTurn[] = [];

  const remember = (question: string, answer: string) => {
    deps.setLastAnswer(answer);
    memory = [...memory, { question, answer: answer.slice(0, MEMORY_CHARS) }].slice(-MEMORY_TURNS);
  };

  return {
    remember,
    rememberOnce(id, question, answer) {
      if (remembered.has(id)) return;
      if (remembered.size > 512) remembered = new Set();
      remembered.add(id);
      remember(question, answer);
    },
    recordScanTurn(raw) {
      const text = raw.trim();
      if (!text) return;
      memory = [...memory, { question: SCAN_TURN_QUESTION, answer: text.slice(0, MEMORY_CHARS) }].slice(-MEMORY_TURNS);
    },
    priorTurns: () => memory.slice(-MEMORY_TURNS),
    forget() {
      remembered = new Set();
      memory = [];
    },
  };
}
