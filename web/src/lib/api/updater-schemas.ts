// What the updater service answers: an offered update and download progress.

import { z } from "@/lib/zod";

export const offerSchema = z.object({
  rid: z.number().int(),
  version: z.string().min(1),
  currentVersion: z.string().catch(""),
  body: z
    .string()
    .nullish()
    .transform((v) => v ?? null),
  date: z
    .string()
    .nullish()
    .transform((v) => v ?? null),
});

export const progressSchema = z.object({
  rid: z.number(),
  downloaded: z.number().nonnegative(),
  total: z.number().nonnegative().optional(),
});
