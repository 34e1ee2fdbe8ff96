import { useState } from "react";

/** Form text that starts from `source` and takes its value again whenever `source` changes. */
export function useFollowedText(source: string) {
  const [text, setText] = useState(source);
  const [seen, setSeen] = useState(source);
  if (seen !== source) {
    setSeen(source);
    setText(source);
  }
  return [text, setText] as const;
}
