// Reader of a server-sent event stream: bytes decoded as UTF-8 across chunk boundaries, split
// into lines, and each "data:" line's JSON handed to the caller's event rule. "[DONE]" is
// skipped like any other non-JSON payload, so later lines still count; the caller learns that it
// came, as the end of the body alone does not tell a finished answer from a cut one.

export interface EventStreamOptions {
  /**
   * What becomes of text left after the last line break when the body ends: the chat
   * providers handle it as a last line, the screen-vision calls drop it as cut off.
   */
  unterminated?: "handle" | "drop";
}

export interface EventStreamEnd {
  /** A "data: [DONE]" line came. */
  doneMarker: boolean;
}

/** Calls `onEvent` with each parsed data payload in order; resolves when the stream ends. */
export async function readEventStream(
  body: ReadableStream<Uint8Array>,
  onEvent: (payload: unknown) => void,
  options: EventStreamOptions = {},
): Promise<EventStreamEnd> {
  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  let doneMarker = false;
  const handle = (raw: string) => {
    const line = raw.trim();
    if (!line.startsWith("data:")) return;
    const data = line.slice(5).trim();
    if (data === "[DONE]") doneMarker = true;
    if (data === "" || data === "[DONE]") return;
    let payload: unknown;
    try {
      payload = JSON.parse(data);
    } catch {
      return;
    }
    onEvent(payload);
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      const lines = buffer.split("\n");
      buffer = lines.pop() ?? "";
      for (const line of lines) handle(line);
    }
    buffer += decoder.decode();
    if (buffer !== "" && options.unterminated !== "drop") handle(buffer);
    return { doneMarker };
  } finally {
    // Also after a failed read or a throwing event rule: the connection is let go either way.
    try {
      reader.cancel().catch(() => undefined);
    } catch {
      // A reader that cannot be cancelled is let go as it is.
    }
  }
}
