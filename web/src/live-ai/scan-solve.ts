// Solving the problem shown in a screenshot. Until the vision request exists every call
// fails, which the callers show as the scan's error.

export interface ScanSolveRequest {
  pngBase64: string;
  model: string;
  reasoningEffort: string;
  signal?: AbortSignal;
  onDelta?: (delta: string) => void;
}

export const scanScreenSolve: (request: ScanSolveRequest) => Promise<string> = () =>
  Promise.reject(new Error("scan not available"));
