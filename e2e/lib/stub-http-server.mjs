// The stand-in HTTP service (tests/peers/stub_http_server) as a child process on 127.0.0.1,
// scripted per test: routes with their answers in turn, and the log of the requests it got.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { appBinaryPath } from "./app.mjs";
import { untilPrinted } from "./until.mjs";

export function stubServerPath() {
  return process.env.BML_STUB_HTTP_SERVER ?? path.join(path.dirname(appBinaryPath()), "tests/peers/bml_stub_http_server");
}

// Resolves to {baseUrl, setScript(script), requests(), stop()}; `script` is {routes: [...]}.
// `port` 0 takes a free one.
export async function startStubServer(root, script, { port: wanted = 0 } = {}) {
  const file = path.join(root, "stub-script.json");
  writeFileSync(file, JSON.stringify(script));
  const child = spawn(stubServerPath(), ["--port", String(wanted), "--script", file], { stdio: ["ignore", "pipe", "inherit"] });
  const port = Number((await untilPrinted(child, /^(\d+)\n/, "the stub server"))[1]);
  const baseUrl = `http://127.0.0.1:${port}`;
  return {
    baseUrl,
    async setScript(next) {
      const res = await fetch(`${baseUrl}/__stub/script`, { method: "POST", body: JSON.stringify(next) });
      if (!res.ok) throw new Error(`stub script refused: ${res.status}`);
    },
    async requests() {
      return (await fetch(`${baseUrl}/__stub/requests`)).json();
    },
    stop() {
      return new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", resolve);
        child.kill("SIGTERM");
      });
    },
  };
}
