// One API-call log entry and one cost-meter record per provider call: opened before the
// request, closed as ok (with usage), as ok-but-aborted, or as error; usage is recorded only
// for calls that succeeded.

import { apiLog } from "./api-log";
import { useCostMeterStore } from "@/stores/cost-meter-store";
import { isAbortError } from "./errors";
import type { ChatMessage, StopReason, Usage } from "./types";

export interface Completion {
  text: string;
  model: string;
  truncated?: boolean;
  stop?: Exclude<StopReason, "length">;
  usage?: Usage | undefined;
}

export interface LogFields {
  category: string;
  label: string;
  model: string;
  request: string;
}

/** What a stream has received so far, kept in the entry when it fails or is aborted. */
export interface StreamProgress {
  text: string;
}

export const messagesRequest = (messages: ChatMessage[]) => JSON.stringify(messages, null, 2);
export const textsRequest = (texts: string[]) => texts.join("\n---\n");

export async function loggedCompletion(
  fields: LogFields,
  costCategory: string,
  run: (progress: StreamProgress) => Promise<Completion>,
  streamed: boolean,
): Promise<Completion> {
  const entry = apiLog.begin(fields);
  const progress: StreamProgress = { text: "" };
  const soFar = () => (streamed ? { response: progress.text } : {});
  try {
    const result = await run(progress);
    entry.ok({
      response: result.text,
      meta: {
        usage: result.usage,
        truncated: result.truncated,
        ...(result.stop !== undefined ? { stop: result.stop } : {}),
      },
    });
    useCostMeterStore.getState().add(result.usage, { model: result.model, category: costCategory });
    return result;
  } catch (error) {
    if (isAbortError(error)) entry.ok({ ...soFar(), meta: { aborted: true } });
    else entry.fail(error, soFar());
    throw error;
  }
}

export async function loggedEmbedding(
  fields: LogFields,
  run: () => Promise<{ vectors: number[][]; usage?: Usage | undefined }>,
): Promise<number[][]> {
  const entry = apiLog.begin(fields);
  try {
    const { vectors, usage } = await run();
    entry.ok({ meta: { count: vectors.length, dims: vectors[0]?.length ?? 0, usage } });
    useCostMeterStore.getState().add(usage, { model: fields.model, category: "embed" });
    return vectors;
  } catch (error) {
    entry.fail(error);
    throw error;
  }
}
