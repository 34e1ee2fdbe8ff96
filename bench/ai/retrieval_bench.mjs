// Evidence retrieval in the real page against its own yardstick: `retrieveEvidence` (embed the
// question, two hybrid searches side by side, merge, cut, one call-log entry) and the two bare
// `entity_search_hybrid` calls it makes, timed alternately in one run over a profile of 500
// evidence items and 100 stories. The embedder is a loopback stand-in that answers at once;
// "warm" questions come from the page's embedding cache, "cold" ones go to the stand-in.
// Prints one JSON line: medians and p90 in ms, and the warm and cold ratios (bound: 1.2).
// Usage (needs an X display and a test build made with the same stand-in port):
//   BML_AI_STAND_IN_PORT=38936 xvfb-run -a -s "-screen 0 1920x1080x24" node bench/ai/retrieval_bench.mjs [build/test]
import { createServer } from "node:http";
import { mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { invokeInPage, launchApp } from "../../e2e/lib/app.mjs";
import { STAND_IN_PORT } from "../../e2e/lib/ai-stand-in.mjs";
import { startKeyring } from "../../e2e/lib/keyring.mjs";

const build = path.resolve(process.argv[2] ?? "build/test");
process.env.BML_APP_BINARY ??= path.join(build, "brindlemark");
const ROUNDS = Number(process.env.BML_BENCH_ROUNDS ?? 30);
const BLOCK = 20;
const DIMS = 1536;

// One deterministic unit vector per text; its source runs in the page for the seeds too.
function vector(text, dims) {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
  const v = new Array(dims);
  let norm = 0;
  for (let i = 0; i < dims; i++) {
    h = (Math.imul(h, 1664525) + 1013904223) >>> 0;
    v[i] = h / 4294967296 - 0.5;
    norm += v[i] * v[i];
  }
  norm = Math.sqrt(norm);
  return v.map((x) => x / norm);
}
const VECTOR_SOURCE = vector.toString();

const CORS = { "access-control-allow-origin": "*" };

function startEmbedder() {
  const server = createServer((req, res) => {
    let raw = "";
    req.on("data", (c) => (raw += c));
    req.on("end", () => {
      if (req.method === "OPTIONS") {
        res.writeHead(204, {
          ...CORS,
          "access-control-allow-methods": "POST, OPTIONS",
          "access-control-max-age": "600",
          "access-control-allow-headers": req.headers["access-control-request-headers"] ?? "*",
        });
        res.end();
        return;
      }
      if (req.url !== "/openai/v1/embeddings") {
        res.writeHead(404, { ...CORS, "content-type": "application/json" });
        res.end(JSON.stringify({ error: { message: "no such route" } }));
        return;
      }
      const input = JSON.parse(raw).input;
      res.writeHead(200, { ...CORS, "content-type": "application/json" });
      res.end(JSON.stringify({ data: input.map((t) => ({ embedding: vector(t, DIMS) })), usage: { prompt_tokens: 1 } }));
    });
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(STAND_IN_PORT, "127.0.0.1", () => resolve(server));
  });
}

const TOPICS = ["Kafka", "Go", "Postgres", "Kubernetes", "GC tuning", "latency", "hiring", "incident", "gRPC", "caching"];
const QUESTIONS = [
  "How did you scale Kafka consumers?",
  "Tell me about a production incident you led.",
  "How do you tune garbage collection?",
  "What caching strategy did you use and why?",
  "How do you mentor junior engineers?",
  "Walk me through a Postgres migration.",
];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];
const round = (x) => Math.round(x * 1000) / 1000;

async function main() {
  const embedder = await startEmbedder();
  const root = mkdtempSync(path.join(os.tmpdir(), "bml-bench-"));
  const keyring = await startKeyring(root);
  const app = await launchApp({ root, args: ["--automation"], extraEnv: keyring.env });
  try {
    const s = app.session;
    const stored = await invokeInPage(s, "secret_set", { key: "ai.apiKey", plaintext: "sk-bench-key" });
    if (!stored.ok) throw new Error(`secret_set: ${JSON.stringify(stored.error)}`);
    const seeded = await s.executeAsync(
      `const [topics, dims, done] = arguments;
       const vector = ${VECTOR_SOURCE};
       const put = (entity) => window.__BML__.invoke("entity_put", { entity });
       (async () => {
         await window.__BML_TEST__.useSettingsStore.getState().refresh();
         await put({ id: "p1", kind: "profile", data: { id: "p1", name: "Bench" }, parentId: null, searchText: null });
         for (let i = 0; i < 500; i++) {
           const text = "Evidence " + i + ": worked on " + topics[i % topics.length] + " and " + topics[(i * 7) % topics.length] + " for team " + (i % 13);
           await put({ id: "e" + i, kind: "evidence", data: { id: "e" + i, text, profileId: "p1" }, parentId: "p1", searchText: text, embedding: vector(text, dims) });
         }
         for (let i = 0; i < 100; i++) {
           const data = { id: "s" + i, profileId: "p1", title: "Story " + i + " about " + topics[i % topics.length], situation: "Situation " + i, result: "Result " + i };
           const text = data.title + " " + data.situation + " " + data.result;
           await put({ id: "s" + i, kind: "story", data, parentId: "p1", searchText: text, embedding: vector(text, dims) });
         }
         return (await window.__BML__.invoke("entity_count", { kind: "evidence" }));
       })().then((n) => done({ ok: true, n }), (e) => done({ ok: false, error: String(e && (e.message || JSON.stringify(e))) }));`,
      [TOPICS, DIMS],
    );
    if (!seeded.ok || seeded.n !== 500) throw new Error(`seeding failed: ${JSON.stringify(seeded)}`);

    // The page's clock ticks in whole milliseconds, so each sample is the mean of a block of
    // calls made one after another; blocks of the two kinds alternate in order.
    const measured = await s.executeAsync(
      `const [questions, rounds, block, dims, done] = arguments;
       const vector = ${VECTOR_SOURCE};
       const t = window.__BML_TEST__;
       const bare = (q, v) => Promise.all([
         t.api.entities.searchHybrid("evidence", v, q, 6, "p1"),
         t.api.entities.searchHybrid("story", v, q, 3, "p1"),
       ]);
       const mean = async (run) => {
         const a = performance.now();
         for (let i = 0; i < block; i++) await run(i);
         return (performance.now() - a) / block;
       };
       (async () => {
         const out = { warmPage: [], warmBare: [], coldPage: [], coldBare: [], hits: 0 };
         const vectors = questions.map((q) => vector(q, dims));
         for (const q of questions) out.hits = (await t.retrieveEvidence(q, 6, "p1")).length;
         for (let r = 0; r < rounds; r++) {
           const pick = (i) => (r + i) % questions.length;
           const steps = [
             async () => out.warmPage.push(await mean((i) => t.retrieveEvidence(questions[pick(i)], 6, "p1"))),
             async () => out.warmBare.push(await mean((i) => bare(questions[pick(i)], vectors[pick(i)]))),
           ];
           if (r % 2 === 1) steps.reverse();
           for (const step of steps) await step();
           // Cold: every question is new, so the page embeds it over loopback first; the
           // yardstick searches with vectors made beforehand.
           const cold = Array.from({ length: block }, (_, i) => questions[pick(i)] + " (" + r + "." + i + ")");
           const coldVectors = cold.map((q) => vector(q, dims));
           out.coldPage.push(await mean((i) => t.retrieveEvidence(cold[i], 6, "p1")));
           out.coldBare.push(await mean((i) => bare(cold[i], coldVectors[i])));
         }
         return out;
       })().then((v) => done({ ok: true, v }), (e) => done({ ok: false, error: String(e) }));`,
      [QUESTIONS, ROUNDS, BLOCK, DIMS],
    );
    if (!measured.ok) throw new Error(measured.error);
    const m = measured.v;
    if (m.hits !== 6) throw new Error(`retrieval found ${m.hits} hits, expected 6`);
    const figure = (xs) => ({ medianMs: round(median(xs)), p90Ms: round(p90(xs)) });
    console.log(
      JSON.stringify({
        bench: "retrieve_evidence",
        evidence: 500,
        stories: 100,
        dims: DIMS,
        samples: m.warmPage.length,
        callsPerSample: BLOCK,
        warm: { retrieveEvidence: figure(m.warmPage), twoSearches: figure(m.warmBare), ratio: round(median(m.warmPage) / median(m.warmBare)) },
        cold: { retrieveEvidence: figure(m.coldPage), twoSearches: figure(m.coldBare), ratio: round(median(m.coldPage) / median(m.coldBare)) },
        bound: 1.2,
      }),
    );
  } finally {
    await app.stop();
    await keyring.stop();
    await new Promise((r) => embedder.close(r));
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
