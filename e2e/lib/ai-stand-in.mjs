// A stand-in for the OpenAI API on the loopback port the test build's pages point at: it
// answers CORS preflights and streams scripted chat deltas as server-sent events, recording
// each request with its headers, body and times. GET /models lists the given model ids.
// `reply(request)` may answer a request its own way (see `liveRoadReplies` below; an event
// stream that is `cut` ends without its closing lines); when it gives nothing, the default
// routes above answer.
import { createServer } from "node:http";
import { performance } from "node:perf_hooks";

export const STAND_IN_PORT = Number(process.env.BML_AI_STAND_IN_PORT ?? 38917);

const CORS = { "access-control-allow-origin": "*" };

// Milliseconds since the epoch with a fraction, comparable with the pages' own clocks.
export const clockMs = () => performance.timeOrigin + performance.now();

function parseBody(raw) {
  if (raw.length === 0) return null;
  try {
    return JSON.parse(raw);
  } catch {
    return raw; // a multipart form (a transcription upload)
  }
}

const sseLine = (content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`;

export async function startAiStandIn({ deltas = [], usage, delayMs = 20, models = [], reply } = {}) {
  const requests = [];
  const send = async (res, out, record) => {
    if (out.sse !== undefined) {
      res.writeHead(out.status ?? 200, { ...CORS, "content-type": "text/event-stream" });
      for (const [i, content] of out.sse.entries()) {
        res.write(sseLine(content));
        if (i === 0) record.firstByteAt = clockMs();
        if ((out.delayMs ?? 0) > 0) await new Promise((r) => setTimeout(r, out.delayMs));
      }
      // `cut`: the body ends without the closing lines, as a stream the connection broke off.
      if (out.cut !== true) res.write(`data: ${JSON.stringify({ choices: [], usage: out.usage })}\n\ndata: [DONE]\n\n`);
      res.end();
    } else if (out.html !== undefined) {
      res.writeHead(out.status ?? 200, { "content-type": "text/html" });
      res.end(out.html);
      record.firstByteAt = clockMs();
    } else {
      res.writeHead(out.status ?? 200, { ...CORS, "content-type": "application/json" });
      res.end(JSON.stringify(out.json));
      record.firstByteAt = clockMs();
    }
    record.repliedAt = clockMs();
  };
  const server = createServer((req, res) => {
    let raw = "";
    req.on("data", (chunk) => (raw += chunk));
    req.on("end", async () => {
      const record = { method: req.method, path: req.url, headers: req.headers, body: parseBody(raw), at: clockMs() };
      requests.push(record);
      if (req.method === "OPTIONS") {
        res.writeHead(204, {
          ...CORS,
          "access-control-allow-methods": "GET, POST, OPTIONS",
          "access-control-allow-headers": req.headers["access-control-request-headers"] ?? "*",
        });
        res.end();
        return;
      }
      const own = reply?.(record);
      if (own) {
        await send(res, own, record);
        return;
      }
      if (req.method === "GET" && req.url === "/openai/v1/models") {
        await send(res, { json: { object: "list", data: models.map((id) => ({ id, object: "model" })) } }, record);
        return;
      }
      if (req.method !== "POST" || req.url !== "/openai/v1/chat/completions") {
        await send(res, { status: 404, json: { error: { message: "no such route" } } }, record);
        return;
      }
      await send(res, { sse: deltas, delayMs, usage }, record);
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(STAND_IN_PORT, "127.0.0.1", resolve);
  });
  return {
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

// What kind of live-road call a recorded request is.
export function roadCall(r) {
  if (r.method !== "POST") return null;
  if (r.path === "/openai/v1/audio/transcriptions") return "transcribe";
  if (r.path === "/openai/v1/embeddings") return "embed";
  if (r.path !== "/openai/v1/chat/completions" || typeof r.body !== "object" || r.body === null) return null;
  if (r.body.response_format?.type === "json_object") return "router";
  const parts = (r.body.messages ?? []).flatMap((m) => (Array.isArray(m.content) ? m.content : []));
  const image = parts.some((p) => p.type === "image_url");
  const text = JSON.stringify(r.body.messages ?? []);
  if (image && text.includes("Read the coding or system-design problem")) return "solve";
  return image ? "screen-answer" : "answer";
}

// The turn a router request asks about (the text after "LATEST TURN:").
function routerTurn(body) {
  const user = (body.messages ?? []).find((m) => m.role === "user");
  const content = typeof user?.content === "string" ? user.content : "";
  return content.split("LATEST TURN:\n")[1]?.trim() ?? "";
}

// Replies for the whole live road, steered through the returned `script`:
//   script.transcripts  texts the next transcriptions return, one each (then empty text)
//   script.answer       deltas of every streamed answer (also a screen-aware one)
//   script.solution     deltas of a scan's solution
//   script.delayMs      pause after each streamed delta (0: instant)
//   script.down         while set (a status such as 502), every road call gets that status,
//                       as from a gateway whose provider is down
// The router keeps every turn as heard ("answer", the turn itself, kind "question").
export function liveRoadReplies(script) {
  const embedding = Array.from({ length: 16 }, (_, i) => (i === 0 ? 1 : 0));
  return (r) => {
    const call = roadCall(r);
    if (script.down && call !== null) return { status: script.down, json: { error: { message: "Bad gateway" } } };
    switch (call) {
      case "transcribe":
        return { json: { text: script.transcripts.shift() ?? "", language: "english" } };
      case "embed":
        return { json: { data: (r.body.input ?? []).map((_, index) => ({ index, embedding })), usage: { prompt_tokens: 1, total_tokens: 1 } } };
      case "router": {
        const decision = { action: "answer", query: routerTurn(r.body), kind: "question", confidence: 0.9, lang: "en" };
        return { json: { choices: [{ message: { role: "assistant", content: JSON.stringify(decision) }, finish_reason: "stop" }] } };
      }
      case "solve":
        return { sse: script.solution, delayMs: script.delayMs };
      case "answer":
      case "screen-answer":
        return { sse: script.answer, delayMs: script.delayMs };
      default:
        return undefined;
    }
  };
}
