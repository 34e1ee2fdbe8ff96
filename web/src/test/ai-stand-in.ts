/// <reference types="node" />
// A stand-in for the OpenAI and Anthropic HTTP APIs on 127.0.0.1, for tests: each request takes
// the next scripted reply (JSON, an event stream cut into chunks with delays, an error with
// retry-after, a dropped connection, no answer at all) and is recorded. CORS preflights are
// answered.

import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach } from "vitest";
import { redirectOpenAi } from "@/test/openai-redirect";

export type Reply =
  | { status?: number; json: unknown; headers?: Record<string, string> }
  // Byte chunks may cut a character in two.
  | { status?: number; sse: (string | Uint8Array)[]; delayMs?: number }
  | { status: number; empty: true }
  | { drop: true }
  // Never answered: the request waits until the client gives up or the stand-in closes.
  | { hang: true };

export interface Recorded {
  method: string;
  path: string;
  headers: IncomingMessage["headers"];
  /** The parsed JSON body; the text itself when it is not JSON (a multipart form). */
  body: unknown;
  raw: Buffer;
}

export interface StandIn {
  url: string;
  requests: Recorded[];
  script(...replies: Reply[]): void;
  close(): Promise<void>;
}

const CORS = { "access-control-allow-origin": "*" };

export async function startStandIn(): Promise<StandIn> {
  const queue: Reply[] = [];
  const requests: Recorded[] = [];
  const server = createServer((req: IncomingMessage, res: ServerResponse) => {
    if (req.method === "OPTIONS") {
      res.writeHead(204, {
        ...CORS,
        "access-control-allow-methods": "GET, POST, OPTIONS",
        "access-control-allow-headers": req.headers["access-control-request-headers"] ?? "*",
      });
      res.end();
      return;
    }
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const bytes = Buffer.concat(chunks);
      const text = bytes.toString("utf8");
      let body: unknown;
      try {
        body = text === "" ? null : JSON.parse(text);
      } catch {
        body = text;
      }
      requests.push({ method: req.method ?? "", path: req.url ?? "", headers: req.headers, body, raw: bytes });
      void answer(res, queue.shift() ?? { status: 500, json: { error: { message: "no reply scripted" } } });
    });
  });
  const answer = async (res: ServerResponse, reply: Reply) => {
    if ("drop" in reply) {
      res.socket?.destroy();
      return;
    }
    if ("hang" in reply) return;
    if ("empty" in reply) {
      res.writeHead(reply.status, CORS);
      res.end();
      return;
    }
    if ("json" in reply) {
      res.writeHead(reply.status ?? 200, { ...CORS, "content-type": "application/json", ...reply.headers });
      res.end(JSON.stringify(reply.json));
      return;
    }
    res.writeHead(reply.status ?? 200, { ...CORS, "content-type": "text/event-stream" });
    for (const chunk of reply.sse) {
      res.write(typeof chunk === "string" ? Buffer.from(chunk, "utf8") : chunk);
      await new Promise((r) => setTimeout(r, reply.delayMs ?? 0));
    }
    res.end();
  };
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${String(port)}`,
    requests,
    script: (...replies) => queue.push(...replies),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => {
          resolve();
        });
      }),
  };
}

/** The address of a loopback port nothing listens on: a request there is refused. */
export async function closedLoopbackUrl(): Promise<string> {
  const closed = createServer();
  await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
  const { port } = closed.address() as AddressInfo;
  await new Promise((resolve) => closed.close(resolve));
  return `http://127.0.0.1:${String(port)}`;
}

/**
 * One stand-in for the calling test file: started before its tests and closed after them;
 * before each test its request log is emptied and the page's OpenAI requests go to it. Call it
 * before the file's own `beforeEach`, so a test's set-up finds it ready.
 */
export function standInForFile(): StandIn {
  let current: StandIn | null = null;
  const live = (): StandIn => {
    if (current === null) throw new Error("the AI stand-in is not running");
    return current;
  };
  beforeAll(async () => {
    current = await startStandIn();
  });
  afterAll(async () => {
    await current?.close();
    current = null;
  });
  beforeEach(() => {
    live().requests.length = 0;
    redirectOpenAi(live().url);
  });
  return {
    get url() {
      return live().url;
    },
    get requests() {
      return live().requests;
    },
    script: (...replies) => {
      live().script(...replies);
    },
    close: () => live().close(),
  };
}
