// The managed service's commands as every call of it goes through them (chat, streams,
// embeddings, scans, screen answers, transcription): the account base address, and a request
// the native command got no answer for failing in the direct routes' network sentence rather
// than in libcurl's words.

import { DEFAULT_ACCOUNT_BASE_URL } from "@/config/constants";
import { api, type ProxyReply, type ProxyStreamRecord } from "@/lib/api";
import { useSettingsStore } from "@/stores/settings-store";
import { managedCommandFailure } from "./errors";

/** The account service's base address: the stored one, else the default, without trailing "/". */
export function accountBaseUrl(stored: string = useSettingsStore.getState().accountBaseUrl): string {
  return (stored.trim() === "" ? DEFAULT_ACCOUNT_BASE_URL : stored).replace(/\/+$/, "");
}

const mapped = <T>(call: Promise<T>): Promise<T> =>
  call.catch((error: unknown) => {
    throw managedCommandFailure(error);
  });

export const managedCommands = {
  /** One `proxy_post`; the service's refusals are replies, not failures. */
  post: (baseUrl: string, token: string, version: string, path: string, body: unknown): Promise<ProxyReply> =>
    mapped(api.proxy.post(baseUrl, token, version, path, body)),
  /** One `proxy_stream`, its deltas arriving as "proxy:stream:<streamId>" events. */
  stream: (
    streamId: string,
    baseUrl: string,
    token: string,
    version: string,
    body: unknown,
  ): Promise<ProxyStreamRecord> => mapped(api.proxy.stream(streamId, baseUrl, token, version, body)),
  /** Cancels a stream; a failure is of no use to anyone and is dropped. */
  cancel: (streamId: string): void => {
    api.proxy.streamCancel(streamId).catch(() => undefined);
  },
};
