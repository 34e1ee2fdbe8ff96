// The small Markdown subset of AI answers, parsed into plain data that components turn into
// React nodes. Nothing here produces HTML: answer text is untrusted.

export type AnswerPart = { type: "prose"; text: string } | { type: "code"; lang: string; code: string };

const FENCE = /```([A-Za-z0-9_+#.-]*)[ \t]*(?:\r?\n)?([\s\S]*?)```/g;

/** Splits an answer into prose and fenced code, including a fence still being streamed. */
export function splitCodeBlocks(text: string): AnswerPart[] {
  const parts: AnswerPart[] = [];
  const prose = (t: string) => {
    if (t.trim() !== "") parts.push({ type: "prose", text: t });
  };
  let rest = 0;
  for (const match of text.matchAll(FENCE)) {
    prose(text.slice(rest, match.index));
    parts.push({ type: "code", lang: (match[1] ?? "").toLowerCase(), code: (match[2] ?? "").trimEnd() });
    rest = match.index + match[0].length;
  }
  const tail = text.slice(rest);
  const open = tail.indexOf("```");
  if (open < 0) {
    prose(tail);
    return parts;
  }
  prose(tail.slice(0, open));
  const after = tail.slice(open + 3);
  const lineEnd = after.indexOf("\n");
  const lang = (lineEnd < 0 ? after : after.slice(0, lineEnd)).trim().toLowerCase();
  const code = lineEnd < 0 ? "" : after.slice(lineEnd + 1).trimEnd();
  parts.push({ type: "code", lang, code });
  return parts;
}

export type ProseLine =
  | { type: "gap" }
  | { type: "heading"; text: string }
  | { type: "bullet"; text: string }
  | { type: "numbered"; number: string; text: string }
  | { type: "paragraph"; text: string };

const HEADING = /^ {0,3}#{1,6}\s+(.*)$/;
const BULLET = /^\s*[-*•]\s+(.*)$/;
const NUMBERED = /^\s*(\d{1,2})[.)]\s+(.*)$/;

/** One prose block's lines, by the first rule that applies to each. */
export function parseProse(text: string): ProseLine[] {
  const trimmed = text.replace(/^[\r\n]+|[\r\n]+$/g, "");
  return trimmed.split(/\r?\n/).map((line): ProseLine => {
    if (line.trim() === "") return { type: "gap" };
    let m = HEADING.exec(line);
    if (m) return { type: "heading", text: m[1] ?? "" };
    m = BULLET.exec(line);
    if (m) return { type: "bullet", text: m[1] ?? "" };
    m = NUMBERED.exec(line);
    if (m) return { type: "numbered", number: m[1] ?? "", text: m[2] ?? "" };
    return { type: "paragraph", text: line };
  });
}

export interface InlineRun {
  type: "text" | "bold" | "code";
  text: string;
}

const INLINE = /\*\*([^*\n]+)\*\*|`([^`\n]+)`/g;

/** Bold and inline-code runs of one line; nothing else is interpreted. */
export function splitInline(line: string): InlineRun[] {
  const runs: InlineRun[] = [];
  let rest = 0;
  for (const m of line.matchAll(INLINE)) {
    if (m.index > rest) runs.push({ type: "text", text: line.slice(rest, m.index) });
    if (m[1] !== undefined) runs.push({ type: "bold", text: m[1] });
    else runs.push({ type: "code", text: m[2] ?? "" });
    rest = m.index + m[0].length;
  }
  if (rest < line.length) runs.push({ type: "text", text: line.slice(rest) });
  return runs;
}

const CODE_KEYWORDS: ReadonlySet<string> = new Set(
  (
    "def class return if elif else for while in not and or is none true false import from as " +
    "with try except finally raise yield lambda pass break continue global assert await async " +
    "self function const let var new this typeof instanceof null undefined export default " +
    "extends implements interface type enum public private protected static final void int " +
    "long float double bool boolean string char struct func package fn mut impl match use " +
    "select insert update delete where group order join having limit"
  ).split(" "),
);

export interface CodeToken {
  type: "plain" | "comment" | "string" | "number" | "keyword";
  text: string;
}

// Alternatives in order of preference; at one position the earlier alternative wins.
const CODE_TOKEN = new RegExp(
  [
    /(#.*$|\/\/.*$|\/\*.*?\*\/)/.source,
    /("""[\s\S]*?"""|'''[\s\S]*?'''|"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|`[^`]*`)/.source,
    /(\d+(?:\.\d+)?)/.source,
    /([A-Za-z_][A-Za-z0-9_]*)/.source,
  ].join("|"),
  "g",
);

/** One line of code as highlighted runs; plain text between matches. */
export function highlightCodeLine(line: string): CodeToken[] {
  const tokens: CodeToken[] = [];
  let rest = 0;
  const plain = (end: number) => {
    if (end > rest) tokens.push({ type: "plain", text: line.slice(rest, end) });
  };
  for (const m of line.matchAll(CODE_TOKEN)) {
    plain(m.index);
    const [text] = m;
    if (m[1] !== undefined) tokens.push({ type: "comment", text });
    else if (m[2] !== undefined) tokens.push({ type: "string", text });
    else if (m[3] !== undefined) tokens.push({ type: "number", text });
    else tokens.push({ type: CODE_KEYWORDS.has(text.toLowerCase()) ? "keyword" : "plain", text });
    rest = m.index + text.length;
  }
  plain(line.length);
  return tokens;
}
