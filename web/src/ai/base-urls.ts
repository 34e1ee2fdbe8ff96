// Base addresses of the two direct APIs. Test builds may point them at stand-in servers on
// loopback through VITE_BML_OPENAI_BASE_URL and VITE_BML_ANTHROPIC_BASE_URL at build time;
// release builds always use the public bases.

const override = (value: unknown): string | undefined =>
  __BML_TEST_BUILD__ && typeof value === "string" && value !== "" ? value : undefined;

export const PUBLIC_OPENAI_BASE_URL = "https://api.openai.com/v1";
export const PUBLIC_ANTHROPIC_BASE_URL = "https://api.anthropic.com/v1";

export const OPENAI_BASE_URL: string = override(import.meta.env.VITE_BML_OPENAI_BASE_URL) ?? PUBLIC_OPENAI_BASE_URL;

export const ANTHROPIC_BASE_URL: string =
  override(import.meta.env.VITE_BML_ANTHROPIC_BASE_URL) ?? PUBLIC_ANTHROPIC_BASE_URL;
