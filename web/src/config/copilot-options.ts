// The copilot's answer options as the settings panel offers them: answer length, tone and the
// coding language of technical answers.

export interface ChoiceOption {
  id: string;
  label: string;
  hint: string;
}

export const ANSWER_LENGTH_OPTIONS: ChoiceOption[] = [
  { id: "short", label: "Short", hint: "1–2 crisp sentences" },
  { id: "paragraph", label: "Paragraph", hint: "A focused spoken paragraph" },
  { id: "bullet", label: "Bullet point", hint: "Scannable talking points" },
];

export const TONE_OPTIONS: ChoiceOption[] = [
  { id: "professional", label: "Professional", hint: "Measured and polished" },
  { id: "assertive", label: "Assertive", hint: "Confident and direct" },
  { id: "friendly", label: "Friendly", hint: "Warm and conversational" },
];

export const CODING_LANGUAGE_OPTIONS = [
  { id: "any", label: "Any (model decides)" },
  { id: "javascript", label: "JavaScript" },
  { id: "typescript", label: "TypeScript" },
  { id: "python", label: "Python" },
  { id: "go", label: "Go" },
  { id: "java", label: "Java" },
  { id: "sql", label: "SQL" },
] as const;
