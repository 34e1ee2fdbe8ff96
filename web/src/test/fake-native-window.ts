// The fake native core for tests that run in Node's environment (for its own fetch, FormData
// and Blob): the page's window is a plain object there, created before the bridge goes in.

import { installFakeNative as install, type FakeNative } from "./fake-native";

export type { FakeNative };

export function installFakeNative(label = "main"): FakeNative {
  const global = globalThis as { window?: unknown };
  global.window ??= {};
  return install(label);
}

export function removeBridge(): void {
  delete (globalThis as { window?: { __BML__?: unknown } }).window?.__BML__;
}
