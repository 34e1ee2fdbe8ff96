// The live engine: the session lifecycle, transcript intake, turn segmentation, triage and the
// answer queue of a live interview. Plain TypeScript without React (the lint rules refuse
// React imports here), so it runs and is tested without rendering; hooks wrap it for pages.
// It reaches the native side only through the api facade and its events.

export * from "./filters";
export * from "./segmenter";
export * from "./context";
export * from "./types";
export * from "./engine";
export * from "./turn-triage";
export * from "./answers";
export * from "./session";
export * from "./copilot-publisher";
