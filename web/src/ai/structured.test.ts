import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { z } from "@/lib/zod";
import { useApiLogStore } from "@/stores/api-log-store";
import { useSettingsStore } from "@/stores/settings-store";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import type { ProxyAnswer, ProxyService } from "@/test/proxy-service";
import { JdMatchSchema } from "./schemas";
import { callStructuredJson } from "./structured";

let native: FakeNative;
let service: ProxyService;

beforeEach(() => {
  ({ native, service } = installPageEnv());
  useApiLogStore.getState().clear();
});
afterEach(() => {
  removeBridge();
});

const refusal: ProxyAnswer = { status: 400, body: { error: "response_format json_object is not supported" } };
const VALID = '{"matchScore": 80, "topTopics": ["Kafka"]}';
const INVALID = '{"matchScore": 120}';
const NOT_JSON = "Sure! The match is good.";

const syntaxMessage = (text: string) => {
  try {
    JSON.parse(text);
  } catch (error) {
    return (error as Error).message;
  }
  throw new Error("parsed");
};
const zodMessage = (value: unknown) => z.prettifyError(JdMatchSchema.safeParse(value).error as z.ZodError);
const repairText = (detail: string) =>
  `Your previous output failed validation: ${detail}. Return ONLY corrected valid JSON, no prose.`;

interface Shape {
  json?: boolean;
  temperature: number;
  extra?: [string, string];
}

describe("callStructuredJson", () => {
  it.each<[string, ProxyAnswer[], "ok" | "fails", Shape[]]>([
    ["one JSON-mode call", [VALID], "ok", [{ json: true, temperature: 0.3 }]],
    [
      "a refused JSON mode, then a plain call",
      [refusal, VALID],
      "ok",
      [{ json: true, temperature: 0.3 }, { temperature: 0.3 }],
    ],
    [
      "an invalid answer, then the repair",
      [INVALID, VALID],
      "ok",
      [
        { json: true, temperature: 0.3 },
        { temperature: 0, extra: [INVALID, repairText(zodMessage({ matchScore: 120 }))] },
      ],
    ],
    [
      "a prose answer, then the repair",
      [NOT_JSON, VALID],
      "ok",
      [
        { json: true, temperature: 0.3 },
        { temperature: 0, extra: [NOT_JSON, repairText(syntaxMessage(NOT_JSON))] },
      ],
    ],
    [
      "invalid twice",
      [INVALID, INVALID],
      "fails",
      [
        { json: true, temperature: 0.3 },
        { temperature: 0, extra: [INVALID, repairText(zodMessage({ matchScore: 120 }))] },
      ],
    ],
    [
      "a refusal, then invalid twice",
      [refusal, INVALID, INVALID],
      "fails",
      [
        { json: true, temperature: 0.3 },
        { temperature: 0.3 },
        { temperature: 0, extra: [INVALID, repairText(zodMessage({ matchScore: 120 }))] },
      ],
    ],
    ["two refusals", [refusal, refusal], "fails", [{ json: true, temperature: 0.3 }, { temperature: 0.3 }]],
  ])("%s", async (_name, answers, outcome, shapes) => {
    service.script(...answers, VALID, VALID);
    const call = callStructuredJson(JdMatchSchema, "Compute a match.", "CANDIDATE PROFILE:\n{}");
    if (outcome === "ok") {
      const result = await call;
      expect(result.matchScore).toBe(80);
      expect(result.topTopics).toEqual(["Kafka"]);
      expect(result.matchedSkills).toEqual([]);
    } else {
      await expect(call).rejects.toThrow();
    }
    const bodies = service.bodies();
    expect(bodies).toHaveLength(shapes.length);
    const base = bodies[0]?.messages as { role: string; content: string }[];
    expect(base.map((m) => m.role)).toEqual(["system", "user"]);
    expect(base[0]?.content.endsWith("\n6. Reference evidence by its id when you use it.\n\nCompute a match.")).toBe(
      true,
    );
    shapes.forEach((shape, i) => {
      const body = bodies[i] ?? {};
      expect(body.json).toBe(shape.json);
      expect(body.temperature).toBe(shape.temperature);
      const extra = shape.extra
        ? [
            { role: "assistant", content: shape.extra[0] },
            { role: "user", content: shape.extra[1] },
          ]
        : [];
      expect(body.messages).toEqual([...base, ...extra]);
    });
    // Every model call is one entry of the call log.
    expect(useApiLogStore.getState().entries.filter((e) => e.label === "Proxy chat")).toHaveLength(shapes.length);
  });

  it("without a provider no call is made", async () => {
    useSettingsStore.setState({ accountConnected: false, hasApiKey: false });
    await expect(callStructuredJson(JdMatchSchema, "x", "y")).rejects.toMatchObject({ code: "NO_PROVIDER" });
    expect(native.calls("proxy_post")).toHaveLength(0);
  });

  it("the last refusal is the error the caller sees", async () => {
    service.script(refusal, { status: 400, body: { error: "model not allowed" } });
    await expect(callStructuredJson(JdMatchSchema, "x", "y")).rejects.toMatchObject({
      message: "Proxy: model not allowed",
    });
  });
});
