// The AI services the live copilot runs on: evidence retrieval, the streamed live answer,
// re-indexing of the profile, the triage router and chunk transcription. Plain TypeScript
// without React, like the live engine that calls them.

export * from "./live-answer";
export { reindexProfile } from "./reindex";
export { prepareEvidence, retrieveEvidence, retrieveEvidenceSafe } from "./retrieval";
export { middleCut, triageTurn, type TriageOptions } from "./triage-router";
export * from "./triage-schema";
export { prepareTranscription, transcribeChunk, type TranscriptionResult } from "./transcribe";
