// The speech-to-text model files offered by the local transcription panel: the built-in list
// used until (or instead of) the public repository's listing, their sizes and short hints.

export interface WhisperModel {
  name: string;
  /** Bytes; 0 when the listing gives none. */
  size: number;
}

// Test builds may serve the repository from a stand-in on loopback (VITE_BML_MODEL_REPO_ORIGIN
// at build time), so whole-app tests never reach outside the machine; release builds always
// use the public repository.
const testOrigin: unknown = __BML_TEST_BUILD__ ? import.meta.env.VITE_BML_MODEL_REPO_ORIGIN : undefined;
const REPO_ORIGIN = typeof testOrigin === "string" && testOrigin !== "" ? testOrigin : "https://huggingface.co";

export const WHISPER_REPO_LISTING_URL = `${REPO_ORIGIN}/api/models/ggerganov/whisper.cpp/tree/main`;
const WHISPER_DOWNLOAD_BASE = `${REPO_ORIGIN}/ggerganov/whisper.cpp/resolve/main/`;

export const FALLBACK_WHISPER_MODELS: readonly WhisperModel[] = [
  { name: "ggml-base.bin", size: 147951465 },
  { name: "ggml-small.bin", size: 487601967 },
  { name: "ggml-medium.bin", size: 1533763059 },
  { name: "ggml-large-v3-turbo.bin", size: 1624555275 },
  { name: "ggml-large-v3-q5_0.bin", size: 1080732978 },
  { name: "ggml-large-v3.bin", size: 3095033483 },
];

export function whisperModelUrl(fileName: string): string {
  return WHISPER_DOWNLOAD_BASE + fileName;
}

export function formatModelSize(bytes: number): string {
  if (bytes === 0) return "";
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  return `${String(Math.round(bytes / 1e6))} MB`;
}

export function modelHint(name: string): string {
  if (name.includes(".en")) return " · English only";
  if (name.includes("turbo")) return " · ⚡ fast, 99 languages";
  if (name.includes("large-v3")) return " · most accurate, 99 languages";
  if (/q\d/.test(name)) return " · quantized";
  return " · multilingual";
}

/** The option text of a model in the select. */
export function modelOptionLabel(model: WhisperModel): string {
  const size = model.size !== 0 ? ` · ${formatModelSize(model.size)}` : "";
  return model.name + size + modelHint(model.name);
}

/**
 * The model files of a repository listing, sorted by name; empty when the reply is not an
 * array or holds no "ggml-*.bin" file (the caller keeps its list then).
 */
export function modelsFromListing(reply: unknown): WhisperModel[] {
  if (!Array.isArray(reply)) return [];
  const models: WhisperModel[] = [];
  for (const entry of reply as unknown[]) {
    if (typeof entry !== "object" || entry === null) continue;
    const { path, size } = entry as { path?: unknown; size?: unknown };
    if (typeof path !== "string" || !path.startsWith("ggml-") || !path.endsWith(".bin")) continue;
    models.push({ name: path, size: typeof size === "number" && Number.isFinite(size) ? size : 0 });
  }
  return models.sort((a, b) => a.name.localeCompare(b.name));
}

/** The repository listing, or the empty list when it cannot be read. */
export async function fetchWhisperModels(signal?: AbortSignal): Promise<WhisperModel[]> {
  const response = await fetch(WHISPER_REPO_LISTING_URL, { signal });
  if (!response.ok) return [];
  return modelsFromListing(await response.json());
}
