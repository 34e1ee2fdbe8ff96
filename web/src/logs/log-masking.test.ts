import { beforeEach, describe, expect, it } from "vitest";
import { logExportText } from "@/pages/logs/logs-page";
import { useApiLogStore } from "@/stores/api-log-store";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { maskSecrets } from "./log-masking";

const JWT =
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
const UNSIGNED_JWT = "eyJhbGciOiJub25lIn0.eyJzdWIiOiJhIn0.";
const GOOGLE_KEY = "AIzaSyD-9tSrke72PouQMnMX-a7eZSW0jkFMBWY";
const AWS_KEY = "AKIAIOSFODNN7EXAMPLE";

describe("credentials masked by their form", () => {
  it.each([
    ["a web token in a sentence", `token ${JWT} here`, "token [token] here"],
    ["a web token in JSON", `{"id_token":"${JWT}"}`, '{"id_token":"[token]"}'],
    ["a web token without signature", `t=${UNSIGNED_JWT} end`, "t=[token] end"],
    ["a Google key in a query", `?key=${GOOGLE_KEY}&q=1`, "?key=[token]&q=1"],
    ["an AWS key id", `id ${AWS_KEY}.`, "id [token]."],
    ["all three at once", `${JWT} ${GOOGLE_KEY} ${AWS_KEY}`, "[token] [token] [token]"],
    // Near misses stay as they are.
    ["two parts only", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhIn0", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhIn0"],
    ["a Google key cut short", "AIzaSyD-9tSrke72", "AIzaSyD-9tSrke72"],
    ["an AWS key id inside a word", `x${AWS_KEY}`, `x${AWS_KEY}`],
    ["an AWS key id in small letters", AWS_KEY.toLowerCase(), AWS_KEY.toLowerCase()],
    ["an AWS key id one short", AWS_KEY.slice(0, -1), AWS_KEY.slice(0, -1)],
    ["plain words", "eyJ AIza AKIA", "eyJ AIza AKIA"],
  ])("%s", (_name, input, expected) => {
    expect(maskSecrets(input)).toBe(expected);
  });
});

describe("bearer credentials", () => {
  it.each([
    // A credential after the scheme, in any case of the scheme's letters.
    ["a header", "Authorization: Bearer abc123def456ghi789", "Authorization: Bearer [token]"],
    ["a lower-case scheme", "authorization: bearer 0a1b2c3d4e5f6a7b8c9d", "authorization: bearer [token]"],
    ["base64 with padding", "Bearer dGhpcyBpcyBhIHRva2VuIQ==", "Bearer [token]"],
    ["a short opaque value in a header", "Authorization: Bearer rt-e2e", "Authorization: Bearer [token]"],
    ["a JSON header field", '{"Authorization":"Bearer acct_77Zq"}', '{"Authorization":"Bearer [token]"}'],
    ["a dotted token in prose", "sent bearer abc.def_ghi-jkl~mno+pqr/stu today", "sent bearer [token] today"],
    // Ordinary prose keeps its words.
    ["the bearer token", "the bearer token was rejected", "the bearer token was rejected"],
    [
      "a capitalised word",
      "Bearer Authentication is described in RFC 6750",
      "Bearer Authentication is described in RFC 6750",
    ],
    ["a long plain word", "the bearer responsibilities", "the bearer responsibilities"],
    ["a sentence end", "Send it as Bearer.", "Send it as Bearer."],
  ])("%s", (_name, input, expected) => {
    expect(maskSecrets(input)).toBe(expected);
  });
});

describe("the call log and its export", () => {
  const setRedaction = (on: boolean) => {
    useSettingsStore.setState({ features: { ...INITIAL_SETTINGS.features, piiRedaction: on } });
  };
  beforeEach(() => {
    useApiLogStore.setState({ entries: [], enabled: true });
  });

  it.each([false, true])("never keep the three forms (redaction %s)", (redaction) => {
    setRedaction(redaction);
    const log = useApiLogStore.getState();
    const id = log.add({
      category: "chat",
      label: "k",
      request: `Authorization: ${JWT}`,
      meta: { keys: [GOOGLE_KEY], nested: { aws: AWS_KEY } },
    });
    log.update(id, { response: `echo ${GOOGLE_KEY}`, error: `refused ${AWS_KEY}` });

    const exported = logExportText(useApiLogStore.getState().entries);
    for (const secret of [JWT, GOOGLE_KEY, AWS_KEY]) expect(exported).not.toContain(secret);
    expect(useApiLogStore.getState().entries[0]).toMatchObject({
      request: "Authorization: [token]",
      response: "echo [token]",
      error: "refused [token]",
      meta: { keys: ["[token]"], nested: { aws: "[token]" } },
    });
  });
});
