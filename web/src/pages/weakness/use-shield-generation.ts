// Shield generation for one form: the result is applied only while the form's area, trimmed,
// still equals the area that was sent, and never after the form was reset.

import { useRef, useState } from "react";
import { generateWeaknessShield } from "@/ai";
import { getActiveProfile } from "@/data/entity-repo";
import { profileStrengths, type ShieldForm } from "./weakness-model";

export const GENERATION_FAILED = "Generation failed. Check your AI provider in Settings and try again.";

export function useShieldGeneration(setForm: (update: (form: ShieldForm) => ShieldForm) => void) {
  const [running, setRunning] = useState(false);
  const [failed, setFailed] = useState(false);
  const round = useRef(0);

  async function generate(area: string) {
    const sent = area.trim();
    const mine = ++round.current;
    setRunning(true);
    setFailed(false);
    try {
      const profile = await getActiveProfile();
      const strengths = profile === null ? "" : profileStrengths(profile.highlights, profile.skills);
      const shield = await generateWeaknessShield(sent, strengths);
      if (mine !== round.current) return;
      setForm((form) => (form.area.trim() === sent ? { ...form, ...shield } : form));
    } catch {
      if (mine === round.current) setFailed(true);
    } finally {
      if (mine === round.current) setRunning(false);
    }
  }

  function reset() {
    round.current++;
    setRunning(false);
    setFailed(false);
  }

  return { running, failed, generate, reset };
}
