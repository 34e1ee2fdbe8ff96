// A stand-in for the managed AI service behind the fake native's `proxy_post`: chat answers
// taken from a script in order (a text, or a refusal record), embeddings from a function, and
// every other path from a handler the test installs. Each request body is recorded by path.

import { useSettingsStore } from "@/stores/settings-store";
import type { FakeNative } from "./fake-native";

export type ProxyAnswer = string | { status: number; body: unknown };

export interface ProxyService {
  /** Queues chat answers, taken one per chat request. */
  script(...answers: ProxyAnswer[]): void;
  /** Bodies sent to `path`, in order ("/api/llm/chat" by default). */
  bodies(path?: string): Record<string, unknown>[];
  /** Tokens sent with each request, in order. */
  readonly tokens: string[];
  /** The vectors of one embedding request; a promise holds the answer until it settles. */
  embed: (texts: string[]) => number[][] | Promise<number[][]>;
  /** Answers another path; the reply is the command's `{status, body}` record. */
  route(path: string, reply: (body: Record<string, unknown>, token: string) => unknown): void;
  /**
   * Answers streamed chats: `run` sends deltas through `emit` and resolves with the command's
   * result record. Cancel requests are recorded and otherwise ignored.
   */
  stream(run: (body: Record<string, unknown>, emit: (delta: string) => void) => Promise<unknown>): void;
  readonly cancelled: string[];
}

export const CHAT_PATH = "/api/llm/chat";

/** Connects an account with `token` and answers the service's paths. */
export function installProxyService(native: FakeNative, token = "tok-account"): ProxyService {
  native.secrets.set("account.token", token);
  useSettingsStore.setState({ accountConnected: true, providerReady: true });
  const queue: ProxyAnswer[] = [];
  const sent: { path: string; body: Record<string, unknown> }[] = [];
  const routes = new Map<string, (body: Record<string, unknown>, token: string) => unknown>();
  const service: ProxyService = {
    script: (...answers) => queue.push(...answers),
    bodies: (path = CHAT_PATH) => sent.filter((s) => s.path === path).map((s) => s.body),
    tokens: [],
    embed: (texts) => texts.map(() => [1, 0, 0]),
    route: (path, reply) => routes.set(path, reply),
    stream: (run) => {
      native.on("proxy_stream", (args) => {
        const event = `proxy:stream:${String(args.streamId)}`;
        sent.push({ path: "stream", body: args.body as Record<string, unknown> });
        return run(args.body as Record<string, unknown>, (delta) => {
          native.bridge.deliver(event, { delta });
        });
      });
    },
    cancelled: [],
  };
  native.on("proxy_stream_cancel", (args) => {
    service.cancelled.push(String(args.streamId));
    return null;
  });
  native.on("proxy_post", (args) => {
    const path = String(args.path);
    const body = args.body as Record<string, unknown>;
    sent.push({ path, body });
    service.tokens.push(String(args.token));
    if (path === CHAT_PATH) {
      const answer = queue.shift() ?? { status: 500, body: { error: "no answer scripted" } };
      return typeof answer === "string"
        ? { status: 200, body: { ok: true, content: answer, model: "gpt-4o" } }
        : answer;
    }
    if (path === "/api/llm/embed") {
      const answer = (embeddings: number[][]) => ({ status: 200, body: { ok: true, embeddings } });
      const vectors = service.embed(body.input as string[]);
      return vectors instanceof Promise ? vectors.then(answer) : answer(vectors);
    }
    const route = routes.get(path);
    if (route === undefined) return { status: 404, body: { error: "no such path" } };
    return route(body, String(args.token));
  });
  return service;
}
