// In-memory embedding cache of this window: the 500 most recently used vectors by text. Each
// entry keeps its text, so two texts whose 32-bit hash keys collide never share a vector.

const CAPACITY = 500;
const cache = new Map<string, { text: string; vector: number[] }>();

/** Length in UTF-16 units, ":", and the djb2-xor hash in base 36 ("abc" → "3:375fut"). */
export function embedCacheKey(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) ^ text.charCodeAt(i)) >>> 0;
  return `${String(text.length)}:${h.toString(36)}`;
}

function take(text: string): number[] | undefined {
  const key = embedCacheKey(text);
  const hit = cache.get(key);
  if (hit?.text !== text) return undefined;
  cache.delete(key);
  cache.set(key, hit);
  return hit.vector;
}

function store(text: string, vector: number[] | undefined): void {
  if (vector === undefined || vector.length === 0) return;
  const key = embedCacheKey(text);
  cache.delete(key);
  cache.set(key, { text, vector });
  if (cache.size > CAPACITY) {
    const oldest = cache.keys().next();
    if (oldest.done !== true) cache.delete(oldest.value);
  }
}

export function clearEmbedCache(): void {
  cache.clear();
}

export async function embedCached(text: string, embed: (text: string) => Promise<number[]>): Promise<number[]> {
  if (text === "") return [];
  const hit = take(text);
  if (hit !== undefined) return hit;
  const vector = await embed(text);
  store(text, vector);
  return vector;
}

export async function embedBatchCached(
  texts: string[],
  embed: (texts: string[]) => Promise<number[][]>,
): Promise<number[][]> {
  const out: (number[] | undefined)[] = texts.map((t) => (t === "" ? [] : take(t)));
  const missing = texts.flatMap((_text, i) => (out[i] === undefined ? [i] : []));
  if (missing.length > 0) {
    const vectors = await embed(missing.map((i) => texts[i] ?? ""));
    missing.forEach((slot, n) => {
      const vector = vectors[n] ?? [];
      out[slot] = vector;
      store(texts[slot] ?? "", vector);
    });
  }
  return out.map((v) => v ?? []);
}
