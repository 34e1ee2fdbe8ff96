// Holds a live start at its two waits: the account check's token mint and the write of the
// transcription prompt, the last step of preparing the context. Each goes on when its deferred
// is resolved.

import type { FakeAccount } from "./fake-account";
import type { FakeNative } from "./fake-native";
import { deferred } from "./timers";

export function holdLiveStart(native: FakeNative, account: FakeAccount) {
  const mint = deferred();
  account.mint = () => mint.promise.then(() => ({ token: "t-new", expiresIn: 900 }));
  const prompt = deferred();
  native.on("settings_set", (a) => {
    native.settings.set(String(a.key), String(a.value));
    return a.key === "ai.stt.prompt" ? prompt.promise : null;
  });
  return { mint, prompt };
}
