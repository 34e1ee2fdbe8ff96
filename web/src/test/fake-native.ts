// An in-memory stand-in for the native core behind the fake bridge: the settings and secret
// commands with the store's rules (a plain read of a secret row gives "__redacted__"; a plain
// write is told to every window with "settings:changed"), the entity commands, app_info, the
// event service broadcasting to the page's listeners, the window service, and a scriptable
// updater. Failures can be injected per command.

/* eslint-disable @typescript-eslint/only-throw-error, @typescript-eslint/prefer-promise-reject-errors --
   the real bridge rejects with plain texts and {code, message} records, never Error objects */

import { installFakeBridge, type FakeBridge } from "./fake-bridge";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeNative {
  readonly bridge: FakeBridge;
  /** Plain settings rows; secret rows hold their plaintext in `secrets` and a marker here. */
  readonly settings: Map<string, string>;
  readonly secrets: Map<string, string>;
  readonly entities: Map<string, Record<string, unknown>>;
  /** Events emitted through the event service, in order. */
  readonly emitted: { event: string; payload: unknown }[];
  /** Commands called, in order, with their arguments. */
  calls(command?: string): Record<string, unknown>[];
  /** Replaces or adds the handler of a command. */
  on(command: string, handler: Handler): void;
  /** Makes every later call of `command` reject with `reason` (a record or a text). */
  fail(command: string, reason: unknown): void;
  /** Holds every later call of `command` until the returned function is called. */
  hold(command: string): () => void;
}

function text(args: Record<string, unknown>, key: string, command: string): string {
  const value = args[key];
  if (value === undefined) {
    throw `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`;
  }
  if (typeof value !== "string") {
    throw `invalid args \`${key}\` for command \`${command}\`: invalid type: expected a string`;
  }
  return value;
}

const invalid = (inner: string) => ({ code: "INVALID", message: `invalid input: ${inner}` });

export function installFakeNative(label = "main"): FakeNative {
  const bridge = installFakeBridge(label);
  const settings = new Map<string, string>();
  const secrets = new Map<string, string>();
  const entities = new Map<string, Record<string, unknown>>();
  const emitted: { event: string; payload: unknown }[] = [];
  const failures = new Map<string, unknown>();
  let clock = 0;
  const stamp = () => new Date(Date.UTC(2025, 0, 1) + ++clock * 1000).toISOString();

  const handlers = new Map<string, Handler>([
    [
      "app_info",
      () => ({
        version: "0.1.35",
        dataDir: "/data",
        dbPath: "/data/brindlemark.db",
        secretsHardwareBacked: false,
        secretsBackend: "memory",
        platform: "linux",
      }),
    ],
    ["db_health", () => ({ ok: true, migrationsDefined: 3, tables: 27 })],
    [
      "settings_get",
      (a) => {
        const key = text(a, "key", "settings_get");
        if (secrets.has(key)) return "__redacted__";
        return settings.get(key) ?? null;
      },
    ],
    [
      "settings_set",
      (a) => {
        const key = text(a, "key", "settings_set");
        const value = text(a, "value", "settings_set");
        if (key === "") throw invalid("key required");
        if (secrets.has(key)) throw invalid(`${key} is a secret; store it with secret_set`);
        settings.set(key, value);
        // As the native command does once the row is written, naming the calling window.
        const changed = { from: bridge.label, changes: { [key]: value } };
        queueMicrotask(() => {
          bridge.deliver("settings:changed", changed);
        });
        return null;
      },
    ],
    [
      "settings_all",
      () => {
        const all: Record<string, string> = Object.fromEntries(settings);
        for (const key of secrets.keys()) all[key] = "__redacted__";
        return all;
      },
    ],
    [
      "secret_set",
      (a) => {
        const key = text(a, "key", "secret_set");
        if (key === "") throw invalid("key required");
        secrets.set(key, text(a, "plaintext", "secret_set"));
        settings.delete(key);
        return null;
      },
    ],
    ["secret_get", (a) => secrets.get(text(a, "key", "secret_get")) ?? null],
    ["secret_has", (a) => secrets.has(text(a, "key", "secret_has"))],
    [
      "secret_delete",
      (a) => {
        secrets.delete(text(a, "key", "secret_delete"));
        return null;
      },
    ],
    [
      "data_wipe_all",
      (a) => {
        if (text(a, "confirm", "data_wipe_all") !== "DELETE") throw invalid("confirmation required");
        settings.clear();
        secrets.clear();
        entities.clear();
        return null;
      },
    ],
    [
      "entity_put",
      (a) => {
        const input = a.entity as Record<string, unknown> | undefined;
        if (typeof input !== "object") throw "invalid args `entity` for command `entity_put`";
        const id = String(input.id);
        const previous = entities.get(id);
        const now = stamp();
        const record = {
          id,
          kind: input.kind,
          data: input.data,
          parentId: input.parentId ?? null,
          createdAt: previous?.createdAt ?? now,
          updatedAt: now,
        };
        entities.set(id, record);
        return record;
      },
    ],
    ["entity_get", (a) => entities.get(text(a, "id", "entity_get")) ?? null],
    [
      "entity_list",
      (a) => {
        const kind = text(a, "kind", "entity_list");
        // Newest created first, as the store lists them.
        return [...entities.values()]
          .filter((e) => e.kind === kind && (a.parentId == null || e.parentId === a.parentId))
          .sort((x, y) => String(y.createdAt).localeCompare(String(x.createdAt)));
      },
    ],
    [
      "entity_delete",
      (a) => {
        entities.delete(text(a, "id", "entity_delete"));
        return null;
      },
    ],
    [
      "entity_count",
      (a) => {
        const kind = text(a, "kind", "entity_count");
        return [...entities.values()].filter((e) => e.kind === kind).length;
      },
    ],
    ["launch_target", () => null],
    ["assistant_size_quarter", () => null],
    [
      "plugin:event|emit",
      (a) => {
        const event = text(a, "event", "plugin:event|emit");
        emitted.push({ event, payload: a.payload });
        // The real hub delivers asynchronously, after the emitting call returned.
        queueMicrotask(() => {
          bridge.deliver(event, a.payload ?? null);
        });
        return null;
      },
    ],
    ["plugin:window|get_all_windows", () => ["main", "assistant"]],
    ["plugin:window|show", () => null],
    ["plugin:window|hide", () => null],
    ["plugin:window|set_focus", () => null],
    ["plugin:window|create", () => null],
    ["plugin:updater|check", () => null],
    ["plugin:updater|download", () => null],
    ["plugin:updater|install", () => null],
    ["plugin:process|restart", () => null],
  ]);

  bridge.reply = (command, args) => {
    if (failures.has(command)) return Promise.reject(failures.get(command) as Error);
    const handler = handlers.get(command);
    if (handler === undefined) return Promise.reject(`command ${command} not found` as unknown);
    try {
      return Promise.resolve(handler((args ?? {}) as Record<string, unknown>));
    } catch (reason) {
      return Promise.reject(reason as Error);
    }
  };

  return {
    bridge,
    settings,
    secrets,
    entities,
    emitted,
    calls: (command) =>
      bridge.calls
        .filter((c) => command === undefined || c.command === command)
        .map((c) => (c.args ?? {}) as Record<string, unknown>),
    on: (command, handler) => {
      handlers.set(command, handler);
    },
    fail: (command, reason) => {
      failures.set(command, reason);
    },
    hold: (command) => {
      let release: () => void = () => undefined;
      const gate = new Promise<void>((resolve) => {
        release = resolve;
      });
      const reply = bridge.reply;
      bridge.reply = (name, args) => (name === command ? gate.then(() => reply(name, args)) : reply(name, args));
      return release;
    },
  };
}
