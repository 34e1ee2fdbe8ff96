// Sends the page's requests to the public OpenAI base to a loopback stand-in instead, and
// refuses every other address that is not on loopback, so no test reaches the network.

import { vi } from "vitest";
import { OPENAI_BASE_URL } from "@/ai/base-urls";

export function redirectOpenAi(standInUrl: string): void {
  const realFetch = globalThis.fetch;
  vi.stubGlobal("fetch", (input: string | URL | Request, init?: RequestInit) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    const target = url.startsWith(OPENAI_BASE_URL) ? standInUrl + url.slice(OPENAI_BASE_URL.length) : url;
    if (!/^http:\/\/127\.0\.0\.1[:/]/.test(target)) throw new Error(`test refused a request to ${url}`);
    return realFetch(target, init);
  });
}
