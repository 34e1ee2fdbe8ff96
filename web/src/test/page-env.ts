// The fake shell a page or AI test starts from: a fresh fake native, the initial settings, no
// provider or embedding left cached by an earlier test, and a connected account whose AI
// calls the proxy stand-in answers. Call it in `beforeEach`; `removeBridge` undoes it.

import { clearEmbedCache, clearProviderCache } from "@/ai";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { installFakeNative, type FakeNative } from "./fake-native";
import { installProxyService, type ProxyService } from "./proxy-service";

export function installPageEnv(): { native: FakeNative; service: ProxyService } {
  const native = installFakeNative();
  useSettingsStore.setState({ ...INITIAL_SETTINGS });
  clearProviderCache();
  clearEmbedCache();
  return { native, service: installProxyService(native) };
}
