// The engine of every structured AI task: one JSON-mode call (one plain call instead when the
// provider refuses it), the answer parsed and validated against the task's schema, and one
// repair round at temperature 0 that quotes the failure. At most three model calls; each is
// logged by the provider.

import { z } from "@/lib/zod";
import { getProvider } from "./choice";
import { parseModelJson } from "./parse-json";
import { HARD_RULES, JSON_RULES, REPAIR_PREFIX, REPAIR_SUFFIX } from "./prompts";
import type { AiProvider, ChatMessage } from "./types";

const TEMPERATURE = 0.3;

/** The system and user messages of a structured task. */
function structuredMessages(instruction: string, userText: string): ChatMessage[] {
  return [
    { role: "system", content: `${HARD_RULES}\n${JSON_RULES}\n\n${instruction}` },
    { role: "user", content: userText },
  ];
}

/** The text a repair request quotes: the schema's issues, or the parser's message. */
function failureText(error: unknown): string {
  if (error instanceof z.ZodError) return z.prettifyError(error);
  return error instanceof Error ? error.message : String(error);
}

function parsed<S extends z.ZodType>(schema: S, answer: string): z.output<S> {
  return schema.parse(parseModelJson(answer));
}

/** What a structured call may carry besides its texts. */
export interface StructuredCallOptions {
  /** Ends the call, and any call it would still make, when aborted. */
  signal?: AbortSignal;
}

async function firstAnswer(provider: AiProvider, messages: ChatMessage[], signal?: AbortSignal): Promise<string> {
  const withSignal = signal !== undefined ? { signal } : {};
  try {
    return (await provider.chat({ messages, json: true, temperature: TEMPERATURE, ...withSignal })).text;
  } catch (error) {
    if (signal?.aborted === true) throw error;
    // Some models and providers refuse JSON mode; the rules still ask for JSON.
    return (await provider.chat({ messages, temperature: TEMPERATURE, ...withSignal })).text;
  }
}

/** The validated object of one structured task; errors of the last step propagate. */
export async function callStructuredJson<S extends z.ZodType>(
  schema: S,
  instruction: string,
  userText: string,
  { signal }: StructuredCallOptions = {},
): Promise<z.output<S>> {
  const provider = await getProvider();
  const messages = structuredMessages(instruction, userText);
  const answer = await firstAnswer(provider, messages, signal);
  try {
    return parsed(schema, answer);
  } catch (error) {
    const repair: ChatMessage[] = [
      ...messages,
      { role: "assistant", content: answer },
      { role: "user", content: `${REPAIR_PREFIX}${failureText(error)}${REPAIR_SUFFIX}` },
    ];
    if (signal?.aborted === true) throw error;
    const repaired = await provider.chat({
      messages: repair,
      temperature: 0,
      ...(signal !== undefined ? { signal } : {}),
    });
    return parsed(schema, repaired.text);
  }
}
