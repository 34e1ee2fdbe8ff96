// Pure text checks that keep speech-to-text rubbish and small talk out of the live turns, and the
// similarity tests that decide whether a router's rewrite may replace what was heard.

import { withNetworkFailureInWords } from "@/ai/errors";

export const BACKCHANNEL_PHRASES: readonly string[] = [
  "ok",
  "okay",
  "k",
  "right",
  "alright",
  "all right",
  "got it",
  "gotcha",
  "i see",
  "cool",
  "great",
  "nice",
  "sure",
  "yeah",
  "yep",
  "yes",
  "no",
  "nope",
  "mm",
  "mm-hmm",
  "mhm",
  "uh-huh",
  "makes sense",
  "sounds good",
  "perfect",
  "thank you",
  "thanks",
  "exactly",
  "correct",
  "interesting",
  "wonderful",
  "awesome",
  "good",
  "fine",
  "understood",
  "of course",
];

export const MEETING_BOT_PHRASES: readonly string[] = [
  "this meeting is being recorded",
  "recording has started",
  "recording in progress",
  "meeting is being recorded",
  "you are now muted",
  "you're now muted",
  "you have been muted",
  "waiting for the host",
  "waiting for the meeting to start",
  "your audio is muted",
];

export const QUESTION_WORDS: readonly string[] = [
  "who",
  "what",
  "whats",
  "why",
  "how",
  "hows",
  "when",
  "where",
  "which",
  "whose",
  "whom",
  "can",
  "could",
  "would",
  "will",
  "shall",
  "should",
  "do",
  "does",
  "did",
  "is",
  "are",
  "am",
  "was",
  "were",
  "have",
  "has",
  "had",
  "tell",
  "talk",
  "walk",
  "explain",
  "describe",
  "define",
  "compare",
  "versus",
  "vs",
  "about",
  "your",
  "you",
  "me",
  "us",
  "so",
  "and",
  "or",
];

export const REWRITE_STOP_WORDS: readonly string[] = (
  "a an the and or but so of in on at to for with about from by as is are am was were be been " +
  "being do does did have has had can could would will shall should may might i you your yours " +
  "we our us me my it its this that these those there here what how why when where which who " +
  "whom whose please tell talk walk explain describe give share more some any own role " +
  "experience like just then than if not no yes okay ok go going goes deeper deep depth dive " +
  "diving further elaborate expand continue keep else anything something bit little detail " +
  "details example examples again instead rest next other another sorry actually sure"
).split(" ");

// JavaScript's \b only knows ASCII word characters, so whole words are bounded explicitly.
const wholeWord = (body: string) => new RegExp(`(?<![\\p{L}\\p{N}_])${body}(?![\\p{L}\\p{N}_])`, "iu");

const HALLUCINATION_PATTERNS: readonly RegExp[] = [
  wholeWord("msworddoc"),
  new RegExp("(?<![\\p{L}\\p{N}_])word\\.document\\.\\d", "iu"),
  wholeWord("microsoft office word document"),
  wholeWord("subtitles? by"),
  wholeWord("amara\\.org"),
  wholeWord("www\\.zeoranger\\.co\\.uk"),
];

const QUESTION_WORD_SET = new Set(QUESTION_WORDS);
const STOP_WORD_SET = new Set(REWRITE_STOP_WORDS);
const BACKCHANNEL_SET = new Set(BACKCHANNEL_PHRASES);

export function wordTokens(text: string): string[] {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]/gu, " ")
    .split(/\s+/u)
    .filter((w) => w.length > 0);
}

export function parseEchoNames(text: string): string[] {
  return text
    .replace(/^.*?terminolog(?:y|ies)\s*:\s*/i, "")
    .split(/[,;]/)
    .map((piece) => wordTokens(piece).join(" "))
    .filter((name) => name.length > 0);
}

export function isEchoedTermName(text: string, echoNames: string | null | undefined): boolean {
  if (!echoNames) return false;
  const tokens = wordTokens(text);
  if (tokens.length === 0 || tokens.length > 4) return false;
  if (/[?？¿]/.test(text)) return false;
  if (tokens.some((t) => QUESTION_WORD_SET.has(t))) return false;
  return parseEchoNames(echoNames).includes(tokens.join(" "));
}

export function isKnownHallucination(text: string): boolean {
  return HALLUCINATION_PATTERNS.some((p) => p.test(text));
}

export function isPromptEchoHallucination(
  text: string,
  prompt: string | null | undefined,
  echoNames: string | null | undefined,
): boolean {
  if (isKnownHallucination(text)) return true;
  if (!prompt && !echoNames) return false;
  if (/technical interview[.,]?\s+terminolog(y|ies)/.test(text.toLowerCase())) return true;
  if (isEchoedTermName(text, echoNames)) return true;
  if (!prompt) return false;
  const words = wordTokens(text);
  if (words.length < 8) return false;
  const promptWords = new Set(wordTokens(prompt));
  if (promptWords.size === 0) return false;
  const inPrompt = words.filter((w) => promptWords.has(w)).length;
  return inPrompt >= 0.9 * words.length;
}

export function isBackchannelOrNoise(text: string): boolean {
  const t = text
    .trim()
    .toLowerCase()
    .replace(/[.!,…]+$/u, "")
    .trim();
  if (t.length === 0) return true;
  if (t.split(/\s+/u).length < 2 && !/[?？]/.test(t)) return true;
  if (BACKCHANNEL_SET.has(t)) return true;
  return MEETING_BOT_PHRASES.some((p) => t.includes(p));
}

// ASCII-only on purpose: non-Latin lines score 0, so they never count as repeats of each other.
function asciiWordSet(text: string): Set<string> {
  return new Set(
    text
      .toLowerCase()
      .replace(/[^a-z0-9_\s]/g, " ")
      .split(/\s+/)
      .filter((w) => w.length > 0),
  );
}

export function wordJaccard(a: string, b: string): number {
  const sa = asciiWordSet(a);
  const sb = asciiWordSet(b);
  if (sa.size === 0 || sb.size === 0) return 0;
  let shared = 0;
  for (const w of sa) if (sb.has(w)) shared++;
  return shared / (sa.size + sb.size - shared);
}

export function contentWords(text: string): string[] {
  return wordTokens(text).filter((w) => w.length > 1 && !STOP_WORD_SET.has(w));
}

export function stemMatches(word: string, set: ReadonlySet<string>): boolean {
  if (set.has(word)) return true;
  if (word.length < 5) return false;
  const stem = word.slice(0, -2);
  for (const member of set) if (member.startsWith(stem)) return true;
  return false;
}

export function rewriteCoversTurn(turn: string, rewrite: string): boolean {
  const turnWords = contentWords(turn);
  if (turnWords.length === 0) return true;
  const rewriteSet = new Set(contentWords(rewrite));
  if (rewriteSet.size === 0) return false;
  const covered = turnWords.filter((w) => stemMatches(w, rewriteSet)).length;
  return covered / turnWords.length >= 0.6;
}

export function rewriteAnchoredInContext(rewrite: string, context: string, turn: string): boolean {
  const contextSet = new Set(contentWords(context));
  if (contextSet.size === 0) return false;
  const rewriteWords = contentWords(rewrite);
  if (rewriteWords.length === 0) return false;
  if (rewriteWords.some((w) => !stemMatches(w, contextSet))) return false;
  const turnWords = contentWords(turn);
  if (turnWords.length === 0) return true;
  const rewriteSet = new Set(rewriteWords);
  return turnWords.some((w) => stemMatches(w, rewriteSet));
}

function normalizeEchoText(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]/gu, " ")
    .replace(/\s+/gu, " ")
    .trim();
}

export function isQuestionEcho(answer: string, question: string): boolean {
  const a = normalizeEchoText(answer);
  if (a.length === 0) return true;
  const q = normalizeEchoText(question);
  if (q.length === 0) return false;
  if (a === q) return true;
  if (a.includes(q) && a.length - q.length < 60) return true;
  return q.includes(a) && a.length >= 0.6 * q.length;
}

const BUSY_PHRASES = [
  "502",
  "503",
  "504",
  "bad gateway",
  "gateway time",
  "temporarily unavailable",
  "busy or restarting",
  "cut off",
];

const BUSY_PATTERN = wholeWord(`(?:${BUSY_PHRASES.join("|")})`);

export function friendlyAnswerError(text: string | null | undefined): string {
  if (!text) return "Something went wrong — please try again.";
  const inWords = withNetworkFailureInWords(text);
  if (inWords !== text) return inWords;
  if (/<!doctype|<html/i.test(text) || /<\/?[a-z][^]*>/i.test(text)) {
    return "The AI server is busy — please try again.";
  }
  if (BUSY_PATTERN.test(text)) return "The AI server is busy — please try again in a moment.";
  if (text.length > 160) return `${text.slice(0, 157)}…`;
  return text;
}
