// The one way model output becomes JSON: the first fenced block when there is one, cut to the
// outermost braces when it holds an object, then parsed. Models wrap JSON in prose and fences
// even in JSON mode, so every caller reads their answers through this.

const FENCED = /```(?:json)?\s*([\s\S]*?)```/i;

/** The JSON value in a model's answer; a syntax error propagates. */
export function parseModelJson(text: string): unknown {
  let taken = FENCED.exec(text)?.[1] ?? text;
  const open = taken.indexOf("{");
  const close = taken.lastIndexOf("}");
  if (open >= 0 && close > open) taken = taken.slice(open, close + 1);
  return JSON.parse(taken);
}
