// The object through which the AI providers, the retrieval and the transcription paths record
// their calls: `begin` opens a pending entry and hands back a handle that closes it once.

import { useApiLogStore, type ApiLogCategory, type ApiLogFields, type ApiLogPatch } from "@/stores/api-log-store";

export interface ApiLogBegin {
  category: ApiLogCategory | (string & {});
  label: string;
  model?: string;
  request?: string;
}

export interface ApiLogHandle {
  id: string;
  ok: (patch?: ApiLogPatch) => void;
  fail: (error: unknown, patch?: ApiLogPatch) => void;
}

/** The message of an error object, else the value's text form. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    const json = JSON.stringify(error) as string | undefined;
    return json ?? String(error);
  } catch {
    return String(error);
  }
}

const clock = (): number =>
  typeof performance !== "undefined" && typeof performance.now === "function" ? performance.now() : Date.now();

export const apiLog = {
  begin(fields: ApiLogBegin): ApiLogHandle {
    const started = clock();
    const id = useApiLogStore.getState().add({ ...fields, status: "pending" });
    const elapsed = () => Math.round(clock() - started);
    return {
      id,
      ok(patch) {
        useApiLogStore.getState().update(id, { status: "ok", durationMs: elapsed(), ...patch });
      },
      fail(error, patch) {
        useApiLogStore.getState().update(id, {
          status: "error",
          durationMs: elapsed(),
          error: errorText(error),
          ...patch,
        });
      },
    };
  },

  /** Records a call that has already ended. */
  event(fields: ApiLogFields): string {
    return useApiLogStore.getState().add(fields);
  },
};
