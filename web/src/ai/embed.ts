// Text embeddings for stored records, through the window's embedding cache and the active
// embedding provider. Provider failures pass through unchanged.

import { getEmbedProvider } from "./choice";
import { embedBatchCached, embedCached } from "./embed-cache";

export async function embedTexts(texts: string[]): Promise<number[][]> {
  if (texts.length === 0) return [];
  return embedBatchCached(texts, async (missing) => (await getEmbedProvider()).embed(missing));
}

export function embedText(text: string): Promise<number[]> {
  return embedCached(text, async (one) => (await embedTexts([one]))[0] ?? []);
}
