// A stand-in for the OpenAI API on the loopback port the test build's pages point at: it
// answers CORS preflights and streams scripted chat deltas as server-sent events, recording
// each request with its headers and body. GET /models lists the given model ids.
import { createServer } from "node:http";

export const STAND_IN_PORT = Number(process.env.BML_AI_STAND_IN_PORT ?? 38917);

const CORS = { "access-control-allow-origin": "*" };

export async function startAiStandIn({ deltas, usage, delayMs = 20, models = [] }) {
  const requests = [];
  const server = createServer((req, res) => {
    let raw = "";
    req.on("data", (chunk) => (raw += chunk));
    req.on("end", async () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, body: raw ? JSON.parse(raw) : null });
      if (req.method === "OPTIONS") {
        res.writeHead(204, {
          ...CORS,
          "access-control-allow-methods": "GET, POST, OPTIONS",
          "access-control-allow-headers": req.headers["access-control-request-headers"] ?? "*",
        });
        res.end();
        return;
      }
      if (req.method === "GET" && req.url === "/openai/v1/models") {
        res.writeHead(200, { ...CORS, "content-type": "application/json" });
        res.end(JSON.stringify({ object: "list", data: models.map((id) => ({ id, object: "model" })) }));
        return;
      }
      if (req.method !== "POST" || req.url !== "/openai/v1/chat/completions") {
        res.writeHead(404, { ...CORS, "content-type": "application/json" });
        res.end(JSON.stringify({ error: { message: "no such route" } }));
        return;
      }
      res.writeHead(200, { ...CORS, "content-type": "text/event-stream" });
      for (const content of deltas) {
        res.write(`data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`);
        await new Promise((r) => setTimeout(r, delayMs));
      }
      res.write(`data: ${JSON.stringify({ choices: [], usage })}\n\ndata: [DONE]\n\n`);
      res.end();
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(STAND_IN_PORT, "127.0.0.1", resolve);
  });
  return {
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
