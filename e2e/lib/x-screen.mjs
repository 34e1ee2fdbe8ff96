// The X screen as the whole-app tests see it: the root window's colour, the pixels of a captured
// PNG, and a top-level window's place, depth and own pixels as the X server holds them.
import { execFileSync, spawnSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { inflateSync } from "node:zlib";
import { programFailure } from "./programs.mjs";

const windowImageProgram = path.join(path.dirname(fileURLToPath(import.meta.url)), "x-window-image.py");

// Paints the root window of the app's X display one colour ("#rrggbb"); the parts of the
// screen no window covers then show it in a capture.
export function setRootColour(env, colour) {
  execFileSync("xsetroot", ["-solid", colour], { env });
}

// A decoded PNG (8-bit RGB or RGBA, not interlaced): {width, height, pixel(x, y) -> "#rrggbb"}.
export function decodePng(base64) {
  const bytes = Buffer.from(base64, "base64");
  if (bytes.subarray(0, 8).toString("hex") !== "89504e470d0a1a0a") throw new Error("not a PNG");
  let width = 0, height = 0, channels = 0;
  const idat = [];
  for (let at = 8; at < bytes.length; ) {
    const len = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[12] !== 0) throw new Error("only 8-bit, non-interlaced PNGs");
      channels = { 2: 3, 6: 4 }[data[9]];
      if (channels === undefined) throw new Error(`PNG colour type ${data[9]}`);
    } else if (type === "IDAT") {
      idat.push(data);
    }
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = px.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? px.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = up[i];
      const c = i >= channels ? up[i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = v & 0xff;
    }
  }
  const hex = (v) => v.toString(16).padStart(2, "0");
  return {
    width,
    height,
    pixel(x, y) {
      const i = y * stride + x * channels;
      return `#${hex(px[i])}${hex(px[i + 1])}${hex(px[i + 2])}`;
    },
  };
}

// The shown top-level window whose title ends with `titleEnd` on the app's display (`env`): its
// X id, where its contents are on the screen and their size, and the depth of its visual (32 for
// one with an alpha channel). Null while there is none: an app that makes a window again, or
// hides it for a moment, has none shown meanwhile.
export function xWindow(env, titleEnd) {
  const found = run(["xdotool", "search", "--onlyvisible", "--name", `${titleEnd}$`], env);
  if (found === null) return null;
  const ids = found.trim().split("\n");
  if (ids.length !== 1) throw new Error(`${ids.length} shown windows are titled …${titleEnd}`);
  const info = run(["xwininfo", "-id", ids[0]], env);
  if (info === null) return null;
  const field = (name) => Number(info.match(new RegExp(`^\\s*${name}:\\s*(-?\\d+)`, "m"))[1]);
  return {
    id: ids[0],
    x: field("Absolute upper-left X"),
    y: field("Absolute upper-left Y"),
    width: field("Width"),
    height: field("Height"),
    depth: field("Depth"),
  };
}

// The pixels of window `id` itself on the app's display (`env`), read from the X server: under a
// compositing manager these are what the app drew into the window, which the screen shows only
// blended over what is behind it. {width, height, depth, pixel(x, y) -> "#rrggbb", alpha(x, y)};
// alpha is 255 throughout for a window whose visual has no alpha channel.
export function windowImage(env, id) {
  const args = ["python3", windowImageProgram, id];
  const r = spawnSync(args[0], args.slice(1), { env, maxBuffer: 256 * 1024 * 1024 });
  const failure = programFailure(args, r);
  if (failure) throw new Error(failure);
  const header = r.stdout.indexOf(10);
  const [width, height, depth] = r.stdout.toString("latin1", 0, header).split(" ").map(Number);
  const px = r.stdout.subarray(header + 1);
  const hex = (v) => v.toString(16).padStart(2, "0");
  return {
    width,
    height,
    depth,
    pixel(x, y) {
      const i = (y * width + x) * 4;
      return `#${hex(px[i + 2])}${hex(px[i + 1])}${hex(px[i])}`;
    },
    alpha(x, y) {
      return depth === 32 ? px[(y * width + x) * 4 + 3] : 255;
    },
  };
}

// The output of `args`, or null when it ran and found nothing (xdotool when no window matches,
// xwininfo when the window has gone meanwhile: both exit with 1).
function run(args, env) {
  const r = spawnSync(args[0], args.slice(1), { env, encoding: "utf8" });
  if (!r.error && r.status === 1) return null;
  const failure = programFailure(args, r);
  if (failure) throw new Error(failure);
  return r.stdout;
}
