// Event listeners whose registration completes later than the code that asked for it: one
// close undoes those registered, and a registration that completes after the close is undone as
// it arrives, so nothing listens on for a torn-down component or session.

export type Unsubscribe = () => void;

export interface Subscriptions {
  /**
   * Keeps the listener `registration` resolves to until `close`. The returned promise settles
   * once it is kept or undone; a registration that fails is dropped (it listens to nothing).
   */
  add(registration: Promise<Unsubscribe>): Promise<void>;
  /** Undoes every listener kept, now and as pending registrations complete. */
  close(): void;
  /** A call, not a property: a check after an await must not be narrowed by one before it. */
  isClosed(): boolean;
}

export function createSubscriptions(): Subscriptions {
  let closed = false;
  const kept: Unsubscribe[] = [];
  return {
    add(registration) {
      return registration.then(
        (unsubscribe) => {
          if (closed) unsubscribe();
          else kept.push(unsubscribe);
        },
        () => undefined,
      );
    },
    close() {
      closed = true;
      for (const unsubscribe of kept.splice(0)) unsubscribe();
    },
    isClosed: () => closed,
  };
}
