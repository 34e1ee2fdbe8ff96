// The bridge the native core injects, before any page script runs, into the windows "main"
// and "assistant" when they show an app://localhost page. Other pages have no bridge.

interface BmlBridge {
  /** Label of the window the page runs in ("main" or "assistant"). */
  readonly label: string;
  /**
   * Calls a named command. Resolves with its JSON result; rejects with {code, message} when
   * the command failed, or with a plain string when the shell refused the call (bad or
   * missing argument, unknown command, permission refused).
   */
  invoke(command: string, args?: object): Promise<unknown>;
  /** Subscribes to a named event from native code; the returned function unsubscribes. */
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

interface Window {
  __BML__?: BmlBridge;
}
