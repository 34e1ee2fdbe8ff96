// Whole-application tests of the preparation and review pages: the Launcher with its records,
// the native refusal and the in-app browser window; a drill deck from a stand-in model; a
// report from seeded session records; the Lab's session export saved by the shell.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { mkdtempSync } from "node:fs";
import os from "node:os";
import { invokeInPage, launchApp, until } from "./lib/app.mjs";
import { STAND_IN_PORT, startAiStandIn } from "./lib/ai-stand-in.mjs";
import { startKeyring } from "./lib/keyring.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// The OpenAI API and plain pages on the loopback port the test build points at: chat answers
// from a queue, an embedding of three numbers per input, a page for anything else.
async function startStandIn() {
  const answers = [];
  const ai = await startAiStandIn({
    reply: (r) => {
      if (r.path === "/openai/v1/chat/completions") {
        return { json: { choices: [{ message: { content: answers.shift() ?? "{}" }, finish_reason: "stop" }] } };
      }
      if (r.path === "/openai/v1/embeddings") {
        return { json: { data: r.body.input.map((_, index) => ({ index, embedding: [1, 0, 0] })) } };
      }
      return { html: "<!doctype html><title>stand-in page</title><p>meeting</p>" };
    },
  });
  return {
    answers,
    get chats() {
      return ai.requests.filter((r) => r.method === "POST" && r.path === "/openai/v1/chat/completions").map((r) => r.body);
    },
    close: ai.close,
  };
}

const heading = "return document.querySelector('main h1')?.textContent ?? null";

async function go(s, route, title) {
  await s.execute("location.hash = arguments[0]", [`#${route}`]);
  await s.waitFor(`${heading} === arguments[0]`, { args: [title] });
}

/** Clicks the first enabled button whose text (or accessible name) is `name`, waiting for it. */
async function clickButton(s, name, { within = "document" } = {}) {
  const find = `const root = ${within === "dialog" ? "document.querySelector('[role=dialog]')" : "document"};
    return root && [...root.querySelectorAll('button')].find((b) => !b.disabled &&
      (b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0]));`;
  await s.waitFor(`return !!(() => { ${find} })()`, { args: [name] });
  await s.execute(`(() => { ${find} })().click()`, [name]);
}

async function type(s, css, text) {
  await s.waitFor("return document.querySelector(arguments[0]) !== null", { args: [css] });
  const res = await s.cmd("POST", "/element", { using: "css selector", value: css });
  const id = res.value[ELEMENT];
  await s.cmd("POST", `/element/${id}/clear`, {});
  await s.cmd("POST", `/element/${id}/value`, { text });
}

const text = (s) => s.execute("return document.querySelector('main').textContent");

async function windowLabels(s) {
  const reply = await invokeInPage(s, "plugin:window|get_all_windows", {});
  assert.ok(reply.ok, JSON.stringify(reply));
  return reply.value;
}

async function putEntity(s, entity) {
  const reply = await invokeInPage(s, "entity_put", { entity: { parentId: null, searchText: null, ...entity } });
  assert.ok(reply.ok, JSON.stringify(reply));
}

describe("preparation and review pages of a running application", () => {
  let app;
  let keyring;
  let standIn;

  before(async () => {
    standIn = await startStandIn();
    const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
    keyring = await startKeyring(root);
    app = await launchApp({ root, args: ["--automation"], extraEnv: keyring.env });
    const s = app.session;
    assert.ok((await invokeInPage(s, "secret_set", { key: "ai.apiKey", plaintext: "sk-e2e-key" })).ok);
    assert.ok((await invokeInPage(s, "settings_set", { key: "feature.recordReplay", value: "true" })).ok);
    await s.executeAsync("window.__BML_TEST__.useSettingsStore.getState().refresh().then(() => arguments[0]())");
  });

  after(async () => {
    await app?.stop();
    await keyring?.stop();
    await standIn?.close();
  });

  test("Launcher: an interview is added, edited and deleted", async () => {
    const s = app.session;
    await go(s, "/launcher", "Interview Launcher");
    await s.waitFor("return document.querySelector('main').textContent.includes('No saved interviews yet')");
    await clickButton(s, "Add interview");
    await type(s, "#interview-company", "Initech");
    await type(s, "#interview-interviewers", "Bill , , Peter");
    await clickButton(s, "Add interview", { within: "dialog" });
    await s.waitFor("return document.querySelector('[data-slot=interview-card]') !== null");
    assert.match(await text(s), /Initech.*Not scheduled.*Bill, Peter/s);

    await clickButton(s, "Edit interview");
    await type(s, "#interview-role", "Staff SRE");
    await clickButton(s, "Save changes", { within: "dialog" });
    await s.waitFor("return document.querySelector('[role=dialog]') === null && document.querySelector('main').textContent.includes('Staff SRE')");
    const stored = await invokeInPage(s, "entity_list", { kind: "interview", parentId: null });
    assert.equal(stored.value.length, 1);
    assert.deepEqual(stored.value[0].data.interviewers, ["Bill", "Peter"]);

    await clickButton(s, "Delete interview");
    await clickButton(s, "Delete", { within: "dialog" });
    await s.waitFor("return document.querySelector('main').textContent.includes('No saved interviews yet')");
    assert.equal((await invokeInPage(s, "entity_list", { kind: "interview", parentId: null })).value.length, 0);
  });

  test("Launcher: External hands the raw input to the native side and shows its refusal", async () => {
    const s = app.session;
    await go(s, "/launcher", "Interview Launcher");
    await type(s, "input[aria-label='Meeting or company URL']", "example.com");
    await clickButton(s, "External");
    await s.waitFor("return document.querySelector('main').textContent.includes('invalid input: url must be http(s)')");
  });

  test("Join opens the in-app browser window, and leaving the page closes it", async () => {
    const s = app.session;
    const link = `http://127.0.0.1:${STAND_IN_PORT}/meet`;
    await go(s, "/launcher", "Interview Launcher");
    await clickButton(s, "Add interview");
    await type(s, "#interview-company", "Hooli");
    await type(s, "#interview-meetingLink", link);
    await clickButton(s, "Add interview", { within: "dialog" });
    await clickButton(s, "Join");
    await s.waitFor(`${heading} === 'In-App Browser'`);
    assert.equal(await s.execute("return document.querySelector('input[aria-label=Address]').value"), link);
    const browserOpen = async () => (await windowLabels(s)).includes("inapp_browser");
    await until(browserOpen, "the in-app browser window", 10_000, 100);
    await go(s, "/", "Command Center");
    await until(async () => !(await browserOpen()), "the in-app browser window to close", 15_000, 100);
  });

  test("a drill deck from the model is reviewed and graded, and the counts follow", async () => {
    const s = app.session;
    standIn.answers.push(
      JSON.stringify({
        cards: [
          { topic: "Kafka", question: "What is a consumer group?", shortAnswer: "Shared consumption.", deepAnswer: "Partitions split." },
          { topic: "", question: "What is backpressure?", shortAnswer: "Slowing producers." },
        ],
      }),
    );
    await go(s, "/flashcards", "Technical Drill Cards");
    await clickButton(s, "Generate deck");
    await clickButton(s, "Generate cards", { within: "dialog" });
    await s.waitFor("return document.querySelectorAll('[data-slot=drill-card]').length === 2");
    const cards = await invokeInPage(s, "entity_list", { kind: "flashcard", parentId: null });
    assert.deepEqual(cards.value.map((c) => c.data.topic).sort(), ["Java & JVM internals", "Kafka"]);
    await clickButton(s, "Review (2 due)");
    await clickButton(s, "Reveal answer");
    await s.execute("[...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Good')).click()");
    await s.waitFor("return document.querySelector('main').textContent.includes('Card 2 / 2')");
    await clickButton(s, "Reveal answer");
    await s.execute("[...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Easy')).click()");
    await s.waitFor("return document.querySelector('main').textContent.includes('You reviewed 2 cards.')");
    await clickButton(s, "Back to deck");
    // Learning and Review tiles: one card each; nothing new or due any more.
    const tiles = await s.execute(`return Object.fromEntries([...document.querySelectorAll('main .tabular-nums')].map(
      (n) => [n.nextElementSibling.textContent, n.textContent]))`);
    assert.deepEqual(tiles, { "Due today": "0", New: "0", Learning: "1", Review: "1", Mastered: "0" });
    assert.equal(standIn.chats.length, 1);
    assert.equal(standIn.chats[0].response_format.type, "json_object");
  });

  test("a report is generated from seeded session records and its tasks are ticked", async () => {
    const s = app.session;
    await putEntity(s, {
      id: "live-1",
      kind: "live_session",
      data: { id: "live-1", mode: "live_interview", status: "completed", startedAt: "2025-06-10T09:00:00Z", endedAt: "2025-06-10T09:30:00Z" },
    });
    for (const [seq, speaker, line] of [[1, "interviewer", "Tell me about Kafka."], [2, "candidate", "I ran 40 brokers."]]) {
      await putEntity(s, {
        id: `seg-${seq}`,
        kind: "transcript",
        parentId: "live-1",
        data: { id: `seg-${seq}`, sessionId: "live-1", seq, speaker, text: line },
      });
    }
    standIn.answers.push(
      JSON.stringify({
        summary: "Clear and structured. Add numbers.",
        strengths: ["Structure"],
        nextPlan: [{ day: "Day 1", focus: "Metrics", tasks: ["Quantify wins", "Rehearse the STAR story"] }],
        overallScore: 81,
      }),
    );
    await go(s, "/reports", "Post-Session Reports");
    await clickButton(s, "Generate from a session");
    await s.waitFor("return [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent.startsWith('live interview'))");
    await s.execute("[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.startsWith('live interview')).click()");
    await clickButton(s, "Generate report", { within: "dialog" });
    await s.waitFor("return document.querySelector('main').textContent.includes('0/2 done')");
    assert.match(await text(s), /Clear and structured.*Solid — a few sharp edges to polish/s);
    assert.match(standIn.chats.at(-1).messages[1].content, /Interviewer: Tell me about Kafka\.\nYou: I ran 40 brokers\./);
    await clickButton(s, "Quantify wins");
    await s.waitFor("return document.querySelector('main').textContent.includes('1/2 done')");
    const reports = await invokeInPage(s, "entity_list", { kind: "report", parentId: null });
    assert.equal(reports.value.length, 1);
    assert.equal(reports.value[0].data.title, "Clear and structured");
  });

  test("the Lab's session export lands in the download folder beside, not over, an older one", async () => {
    const s = app.session;
    const downloads = path.join(app.root, "home", "Downloads");
    mkdirSync(downloads, { recursive: true });
    const older = path.join(downloads, "session-live-1.json");
    writeFileSync(older, "older export");
    await go(s, "/lab", "Lab");
    await s.waitFor("return document.querySelector('select[aria-label=\"Session to replay\"]') !== null");
    await s.execute(`const select = document.querySelector('select[aria-label="Session to replay"]');
      const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
      set.call(select, 'live-1');
      select.dispatchEvent(new Event('change', { bubbles: true }));`);
    await clickButton(s, "Export session JSON");
    const saved = path.join(downloads, "session-live-1 (1).json");
    // The file can appear before its last bytes are written: wait until it reads as whole JSON.
    const readSaved = () => {
      try {
        return JSON.parse(readFileSync(saved, "utf8"));
      } catch {
        return undefined;
      }
    };
    const exported = await until(readSaved, `${saved} to be saved`, 10_000, 100);
    assert.equal(readFileSync(older, "utf8"), "older export");
    assert.equal(exported.session.id, "live-1");
    assert.deepEqual(exported.segments.map((g) => g.text).sort(), ["I ran 40 brokers.", "Tell me about Kafka."]);
  });
});
