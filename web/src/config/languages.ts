// The interview language vocabulary. The one setting takes a two-letter code (the live page's
// choices), a locale (the copilot panel's choices), "auto" or empty text; a reader that needs a
// code takes a locale's language part, and "auto" or empty text mean automatic detection.

/** The live page's choices: "auto" and the languages transcription is asked for by code. */
export const SPEECH_LANGUAGES = [
  { code: "auto", label: "Auto-detect" },
  { code: "en", label: "English" },
  { code: "az", label: "Azerbaijani" },
  { code: "tr", label: "Turkish" },
  { code: "ru", label: "Russian" },
  { code: "de", label: "German" },
  { code: "fr", label: "French" },
  { code: "es", label: "Spanish" },
  { code: "it", label: "Italian" },
  { code: "pt", label: "Portuguese" },
  { code: "ar", label: "Arabic" },
  { code: "hi", label: "Hindi" },
  { code: "zh", label: "Chinese" },
  { code: "ja", label: "Japanese" },
  { code: "uk", label: "Ukrainian" },
] as const;

/** The copilot panel's choices: the locales answers are drafted in. */
export const ANSWER_LANGUAGE_OPTIONS = [
  { id: "en-US", label: "English (US)" },
  { id: "en-GB", label: "English (UK)" },
  { id: "en-AU", label: "English (Australia)" },
  { id: "en-IN", label: "English (India)" },
  { id: "az-AZ", label: "Azerbaijani" },
  { id: "tr-TR", label: "Turkish" },
  { id: "de-DE", label: "German" },
  { id: "fr-FR", label: "French" },
  { id: "es-ES", label: "Spanish" },
  { id: "pt-BR", label: "Portuguese (Brazil)" },
  { id: "ru-RU", label: "Russian" },
  { id: "uk-UA", label: "Ukrainian" },
  { id: "nl-NL", label: "Dutch" },
  { id: "it-IT", label: "Italian" },
  { id: "pl-PL", label: "Polish" },
  { id: "hi-IN", label: "Hindi" },
  { id: "zh-CN", label: "Chinese (Simplified)" },
  { id: "ja-JP", label: "Japanese" },
  { id: "ko-KR", label: "Korean" },
  { id: "ar-SA", label: "Arabic" },
] as const;
