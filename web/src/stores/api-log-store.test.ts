import { beforeEach, describe, expect, it, vi } from "vitest";
import { apiLog } from "@/ai/api-log";
import { maskPii, maskSecrets, truncateForLog } from "@/logs/log-masking";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { API_LOG_CAPACITY, useApiLogStore } from "./api-log-store";

const log = () => useApiLogStore.getState();
const setRedaction = (on: boolean) => {
  useSettingsStore.setState({ features: { ...INITIAL_SETTINGS.features, piiRedaction: on } });
};

beforeEach(() => {
  useApiLogStore.setState({ entries: [], enabled: true });
  setRedaction(false);
});

describe("truncation", () => {
  it("keeps 8,000 characters and says how many were cut, also after ok", () => {
    const request = "x".repeat(12_345);
    const expected = `${"x".repeat(8000)}\n…[truncated 4345 chars]`;
    const handle = apiLog.begin({ category: "chat", label: "OpenAI chat", request });
    expect(log().entries[0]?.request).toBe(expected);

    handle.ok({ response: "done" });
    expect(log().entries[0]).toMatchObject({ request: expected, response: "done", status: "ok" });
  });

  it("leaves short and absent texts alone; errors are never cut", () => {
    expect(truncateForLog(undefined)).toBeUndefined();
    expect(truncateForLog("y".repeat(8000))).toHaveLength(8000);
    log().add({ category: "other", label: "x", error: "e".repeat(9000) });
    expect(log().entries[0]?.error).toHaveLength(9000);
  });
});

describe("capacity and lifecycle", () => {
  it("the 501st entry pushes out the oldest, whose later ok changes nothing", () => {
    const first = apiLog.begin({ category: "embed", label: "first" });
    for (let i = 0; i < API_LOG_CAPACITY; i++) log().add({ category: "chat", label: `n${String(i)}` });
    expect(log().entries).toHaveLength(API_LOG_CAPACITY);
    expect(log().entries.some((e) => e.id === first.id)).toBe(false);
    const before = log().entries;

    first.ok({ response: "late" });

    expect(log().entries).toBe(before);
    expect(log().entries[0]?.label).toBe("n499");
  });

  it("begin gives a pending entry; ok and fail close it with the duration, the patch last", () => {
    vi.spyOn(performance, "now")
      .mockReturnValueOnce(1000)
      .mockReturnValueOnce(1000)
      .mockReturnValueOnce(1042.4)
      .mockReturnValueOnce(1100.6);
    const a = apiLog.begin({ category: "chat", label: "A", model: "gpt-4o" });
    const b = apiLog.begin({ category: "stream", label: "B" });
    expect(log().entries.map((e) => e.status)).toEqual(["pending", "pending"]);

    b.fail(new Error("rate limited"), { meta: { aborted: true } });
    a.fail("plain reason", { status: "ok", error: undefined });

    const [eb, ea] = log().entries;
    expect(eb).toMatchObject({
      label: "B",
      status: "error",
      error: "rate limited",
      durationMs: 42,
      meta: { aborted: true },
    });
    expect(ea).toMatchObject({ label: "A", status: "ok", durationMs: 101 });
    expect(ea?.error).toBeUndefined();
  });

  it("an error that is no error object is logged by its text form", () => {
    apiLog.begin({ category: "rag", label: "RAG retrieve" }).fail({ code: 7 });
    expect(log().entries[0]?.error).toBe('{"code":7}');
  });

  it("with recording off nothing is stored but ids still come back", () => {
    log().setEnabled(false);
    const handle = apiLog.begin({ category: "chat", label: "off" });
    handle.ok();
    expect(handle.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(log().entries).toEqual([]);
  });

  it("event records a finished call as given; without a status it stays pending", () => {
    apiLog.event({ category: "ws", label: "Realtime", status: "error", error: "closed" });
    apiLog.event({ category: "screen", label: "Scan" });
    expect(log().entries.map((e) => [e.label, e.status])).toEqual([
      ["Scan", "pending"],
      ["Realtime", "error"],
    ]);
  });
});

describe("masking", () => {
  const personal = "Reach me at jane.doe@example.com or +1-555-123-4567 please";

  it("masks personal data only while redaction is on, judged at each add and update", () => {
    log().add({ category: "chat", label: "off", request: personal });
    setRedaction(true);
    const id = log().add({ category: "chat", label: "on", request: personal });
    log().update(id, { response: "call +44 20 7946 0958", error: "for bob@corp.io" });

    const [on, off] = log().entries;
    expect(off?.request).toBe(personal);
    expect(on?.request).toBe("Reach me at [email] or [phone] please");
    expect(on?.response).toBe("call [phone]");
    expect(on?.error).toBe("for [email]");
  });

  it.each([
    ["card 4111 1111 1111 1111 ok", "card [card]ok"],
    ["iban DE89370400440532013000 end", "iban [iban] end"],
    ["ssn 123-45-6789.", "ssn [ssn]."],
    ["token ghp_abcdefghijklmnopqrstuvwx", "token [token]"],
    ["version 1.2.3 and 2024", "version 1.2.3 and 2024"],
  ])("maskPii(%j)", (input, expected) => {
    expect(maskPii(input)).toBe(expected);
  });

  it("always masks API keys and bearer tokens, redaction on or off", () => {
    const text =
      'Authorization: Bearer eyJhbGciOi.abc_DEF-123 {"x-api-key": "sk-ant-api03-AAAAAAAAAAAAAAAAAAAA"} sk-proj-0123456789abcdefGHIJ';
    const masked = 'Authorization: Bearer [token] {"x-api-key": "[token]"} [token]';
    expect(maskSecrets(text)).toBe(masked);

    const id = log().add({ category: "chat", label: "k", request: text, meta: { header: text, n: 3 } });
    log().update(id, { response: "echo sk-live-0123456789abcdefXYZ" });
    const [entry] = log().entries;
    expect(entry?.request).toBe(masked);
    expect(entry?.response).toBe("echo [token]");
    expect(entry?.meta).toEqual({ header: masked, n: 3 });
  });

  it("an update without request or response keeps the stored texts", () => {
    const id = log().add({ category: "chat", label: "k", request: "q", response: "a", error: "e" });
    log().update(id, { status: "ok" });
    expect(log().entries[0]).toMatchObject({ request: "q", response: "a", error: "e", status: "ok" });
  });
});
