// A minimal W3C WebDriver client over fetch: only what the whole-app tests use.
import { until } from "./until.mjs";

export class WebDriverError extends Error {
  constructor(status, body) {
    super(`WebDriver ${status}: ${JSON.stringify(body)}`);
    this.status = status;
    this.body = body;
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
    // Set by the launcher: resolves to how the browser ended when it did, else to null.
    this.diagnose = null;
  }

  static async create(base, capabilities) {
    const res = await call(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, res.value.sessionId);
  }

  async cmd(method, path, body) {
    try {
      return await call(this.base, method, `/session/${this.id}${path}`, body);
    } catch (e) {
      const ended = await this.diagnose?.();
      if (ended) {
        e.message += `\n${ended}`;
        e.browserEnded = true;
      }
      throw e;
    }
  }

  async execute(script, args = []) {
    return (await this.cmd("POST", "/execute/sync", { script, args })).value;
  }

  // `script` receives its arguments and a `done` callback as the last argument.
  async executeAsync(script, args = []) {
    return (await this.cmd("POST", "/execute/async", { script, args })).value;
  }

  // The WebDriver id of the first element `css` finds.
  async findElement(css) {
    const found = (await this.cmd("POST", "/element", { using: "css selector", value: css })).value;
    return found["element-6066-11e4-a52e-4f735466cecf"];
  }

  // Clicks the element the way a user does: WebDriver scrolls it into view, checks that it is
  // shown and not covered, and sends pointer events to its middle.
  async clickElement(id) {
    await this.cmd("POST", `/element/${id}/click`, {});
  }

  async url() {
    return (await this.cmd("GET", "/url")).value;
  }

  async title() {
    return (await this.cmd("GET", "/title")).value;
  }

  async windowHandles() {
    return (await this.cmd("GET", "/window/handles")).value;
  }

  async switchToWindow(handle) {
    await this.cmd("POST", "/window", { handle });
  }

  async screenshot() {
    return (await this.cmd("GET", "/screenshot")).value;
  }

  // Runs `script` until it returns a true value, which it resolves to. A failing command is
  // tried again, unless the browser has ended.
  async waitFor(script, { timeoutMs = 15000, intervalMs = 50, args = [] } = {}) {
    let last;
    const check = async () => {
      try {
        last = await this.execute(script, args);
      } catch (e) {
        if (e.browserEnded) throw e;
        last = e;
        return false;
      }
      return last;
    };
    return until(check, () => `: ${script} (last: ${last})`, timeoutMs, intervalMs);
  }

  async close() {
    try {
      await this.cmd("DELETE", "");
    } catch {
      // the app may already have ended
    }
  }
}

async function call(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) throw new WebDriverError(res.status, json);
  return json;
}
