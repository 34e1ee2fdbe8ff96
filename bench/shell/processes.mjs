// Process-tree helpers the benchmarks share: a program's processes, their PSS, the bare
// WebKitGTK window's run, and waiting for a finished run's processes to go.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

export function descendants(pid) {
  const parent = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone
    }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) {
    for (const [child, p] of parent) if (p === out[i]) out.push(child);
  }
  return out;
}

// PSS of `pid` and every process under it, one entry a process: {pid, name, pss} in kB.
export function pssByProcess(pid) {
  const out = [];
  for (const p of descendants(pid)) {
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      const name = readFileSync(`/proc/${p}/comm`, "utf8").trim();
      if (m) out.push({ pid: p, name, pss: Number(m[1]) });
    } catch {
      // gone
    }
  }
  return out;
}

// Waits until every process of a finished run has exited and the machine has settled, so the
// next cold start does not share the CPU with the last one's teardown.
export async function settle(pids) {
  const alive = () =>
    pids.some((p) => {
      try {
        return !/^\S+ \(.*\) Z/.test(readFileSync(`/proc/${p}/stat`, "utf8"));
      } catch {
        return false;
      }
    });
  for (let i = 0; i < 100 && alive(); i++) await sleep(20);
  await sleep(300);
}

// One cold start of the bare window (`count` bridge round trips when asked): its first-frame
// time, its page's time origin, the round-trip figures and its PSS at idle, with the PSS of
// each of its processes.
export async function runBare(bare, count) {
  const t0 = Date.now();
  const child = spawn(bare, [String(count)], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    let buf = "";
    child.stdout.on("data", (d) => {
      buf += d;
      if (buf.includes("\n")) resolve(buf.split("\n")[0]);
    });
    child.on("exit", (c) => reject(new Error(`bare window exited ${c}`)));
  });
  const r = JSON.parse(line);
  await sleep(2000);
  const processes = pssByProcess(child.pid);
  const pids = descendants(child.pid);
  for (const p of pids.reverse()) {
    try {
      process.kill(p, "SIGKILL");
    } catch {
      // gone
    }
  }
  await settle(pids);
  const pss = processes.reduce((sum, p) => sum + p.pss, 0);
  return { start: r.page.firstFrameAt - t0, origin: r.page.timeOrigin - t0, rt: r.native, pss, processes };
}
