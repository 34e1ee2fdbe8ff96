import { describe, expect, it } from "vitest";
import security from "../../../config/security.json";
import { PUBLIC_ANTHROPIC_BASE_URL, PUBLIC_OPENAI_BASE_URL } from "./base-urls";

describe("direct API bases", () => {
  it.each([PUBLIC_OPENAI_BASE_URL, PUBLIC_ANTHROPIC_BASE_URL])(
    "%s may be reached by both pages and skips CORS in the shell",
    (base) => {
      const origin = new URL(base).origin;
      expect(security.directApiOrigins).toContain(origin);
      for (const page of Object.values(security.pages)) expect(page["connect-src"]).toContain(origin);
    },
  );
});
