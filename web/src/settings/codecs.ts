// How a setting's stored text becomes its value and back. Every value is stored as text,
// booleans as "true" or "false"; `raw` is undefined when the key has no row. A secret row read
// through the plain commands gives REDACTED.

export const REDACTED = "__redacted__";

export interface Codec<T> {
  /** The value of the stored text; `fallback` is the setting's default. */
  read(raw: string | undefined, fallback: T): T;
  /** The text stored for a value. */
  encode(value: T): string;
}

const flagText = (flag: boolean) => (flag ? "true" : "false");
const asStored = (value: string | undefined) => value ?? "";

/** As stored; a missing key gives the default (a stored empty text stays empty). */
export const text: Codec<string> = { read: (raw, fallback) => raw ?? fallback, encode: (v) => v };

/** As stored, but a missing or empty text gives the default. */
export const textNonEmpty: Codec<string> = {
  read: (raw, fallback) => (raw === undefined || raw === "" ? fallback : raw),
  encode: (v) => v,
};

/** On unless the text is exactly "false" (a missing key is on). */
export const onUnlessFalse: Codec<boolean> = { read: (raw) => raw !== "false", encode: flagText };

/** On only for exactly "true". */
export const onlyTrue: Codec<boolean> = { read: (raw) => raw === "true", encode: flagText };

/** The text of a number; NaN and the infinities have none and are refused. */
function finiteText(value: number): string {
  if (!Number.isFinite(value)) throw new RangeError(`Not a finite number: ${String(value)}`);
  return String(value);
}

/**
 * The number of the text (an empty text is 0); a missing key gives the default, and so does a
 * text that is no finite number, so that a threshold is never NaN or infinite.
 */
export const numberOr: Codec<number> = {
  read(raw, fallback) {
    if (raw === undefined) return fallback;
    const n = Number(raw);
    return Number.isFinite(n) ? n : fallback;
  },
  encode: finiteText,
};

/** The number of the text, or 0 when the text is no finite number. */
export const numberOrZero: Codec<number> = {
  read(raw) {
    const n = raw === undefined ? 0 : Number(raw);
    return Number.isFinite(n) ? n : 0;
  },
  encode: finiteText,
};

/** The stored text as it is; undefined when missing (reserved keys, presence-only secrets). */
export const raw: Codec<string | undefined> = { read: (value) => value, encode: asStored };

/** The stored text unless it is missing or the stand-in of a secret row. */
export const unlessRedacted: Codec<string | undefined> = {
  read: (value) => (value === REDACTED ? undefined : value),
  encode: asStored,
};

/** The stored text unless it is missing, empty or the stand-in of a secret row. */
export const nonEmptyUnlessRedacted: Codec<string | undefined> = {
  read: (value) => (value === undefined || value === "" || value === REDACTED ? undefined : value),
  encode: asStored,
};

/** Main window hidden from capture unless the text is exactly "0". */
export const captureHidden: Codec<boolean> = {
  read: (value) => value !== "0",
  encode: (hidden) => (hidden ? "1" : "0"),
};

/** undefined means automatic (missing, empty or "auto"). */
export const language: Codec<string | undefined> = {
  read: (value) => (value === undefined || value === "" || value === "auto" ? undefined : value),
  encode: (value) => value ?? "auto",
};

/** undefined means the main display; otherwise a whole number of at least 0. */
export const monitorIndex: Codec<number | undefined> = {
  read(value) {
    if (value === undefined || value.trim() === "") return undefined;
    const n = Number(value);
    return Number.isInteger(n) && n >= 0 ? n : undefined;
  },
  encode: (index) => (index === undefined ? "" : String(index)),
};
