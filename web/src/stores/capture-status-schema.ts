// A capture snapshot as another window broadcasts it.

import { z } from "@/lib/zod";

export const captureStatusSchema = z.object({
  active: z.boolean(),
  transcribing: z.boolean(),
  mode: z.string().nullable(),
  source: z.string().nullable(),
  consentConfirmed: z.boolean(),
  level: z.number(),
});
