// Command arguments as well-formed Unicode. JSON.stringify writes a lone UTF-16 surrogate (text
// cut in the middle of an emoji) as a "\udXXX" escape that the native JSON reader refuses, and
// with it the whole call; such surrogates become U+FFFD here instead, so the text still saves.

// Part of ES2024; the pages' library level is ES2023.
interface WellFormedMethods {
  isWellFormed(): boolean;
  toWellFormed(): string;
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const HAS_LONE_SURROGATE = new RegExp(LONE_SURROGATE.source);

/** The replacement by pattern, for engines without String.prototype.toWellFormed. */
export function wellFormedByPattern(text: string): string {
  return HAS_LONE_SURROGATE.test(text) ? text.replace(LONE_SURROGATE, "\uFFFD") : text;
}

const builtIn = typeof (String.prototype as Partial<WellFormedMethods>).toWellFormed === "function";

/** `text` with every lone surrogate replaced by U+FFFD; the same string when there is none. */
export function wellFormedText(text: string): string {
  if (!builtIn) return wellFormedByPattern(text);
  const s = text as unknown as WellFormedMethods;
  return s.isWellFormed() ? text : s.toWellFormed();
}

function hasToJson(value: object): boolean {
  return typeof (value as { toJSON?: unknown }).toJSON === "function";
}

/**
 * `value` with `wellFormedText` applied to every string in it, object keys included, through
 * arrays and objects. Whatever needs no change is returned as it is (no copy); a changed
 * object becomes a plain copy with the same own enumerable properties, which is all JSON sends.
 * Values with their own toJSON and cyclic references are left for JSON.stringify to handle.
 */
export function toWellFormed<T>(value: T): T {
  return fix(value, new Set()) as T;
}

function fix(value: unknown, ancestors: Set<object>): unknown {
  if (typeof value === "string") return wellFormedText(value);
  if (typeof value !== "object" || value === null || hasToJson(value) || ancestors.has(value)) {
    return value;
  }
  ancestors.add(value);
  try {
    if (Array.isArray(value)) {
      let copy: unknown[] | null = null;
      for (let i = 0; i < value.length; i++) {
        const item: unknown = value[i];
        const fixed = fix(item, ancestors);
        if (fixed !== item && copy === null) copy = value.slice(0, i);
        copy?.push(fixed);
      }
      return copy ?? value;
    }
    const entries = Object.entries(value);
    let changed: [string, unknown][] | null = null;
    for (let i = 0; i < entries.length; i++) {
      const [key, item] = entries[i] as [string, unknown];
      const fixedKey = wellFormedText(key);
      const fixed = fix(item, ancestors);
      if ((fixed !== item || fixedKey !== key) && changed === null) changed = entries.slice(0, i);
      changed?.push([fixedKey, fixed]);
    }
    // fromEntries defines own properties, so a "__proto__" key stays a key.
    return changed === null ? value : Object.fromEntries(changed);
  } finally {
    ancestors.delete(value);
  }
}
