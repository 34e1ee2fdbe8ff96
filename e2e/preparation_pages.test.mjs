// Whole-application test of the preparation pages in the real page: CVs imported from a PDF
// (pdf.js in its worker, served from the app scheme under the page policy) and a DOCX, edited,
// re-indexed and deleted; a JD analysed, matched, re-matched and deleted; the Answer Engine
// without evidence; a story drafted and saved. AI calls go to a loopback stand-in of the
// OpenAI API that answers chats from a script and embeds every text.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { invokeInPage, launchApp } from "./lib/app.mjs";
import { startAiStandIn } from "./lib/ai-stand-in.mjs";
import { docxFile, textPdf } from "./lib/documents.mjs";
import { startKeyring } from "./lib/keyring.mjs";


// Chats answered from a script, every text embedded.
async function startOpenAiStandIn() {
  const answers = [];
  const ai = await startAiStandIn({
    reply: (r) => {
      if (r.path === "/openai/v1/embeddings") {
        const input = Array.isArray(r.body.input) ? r.body.input : [r.body.input];
        const data = input.map((t, index) => ({ index, embedding: [t.length % 7, 1, (t.charCodeAt(0) || 0) % 5] }));
        return { json: { data, usage: { prompt_tokens: 1, total_tokens: 1 } } };
      }
      const content = answers.shift() ?? "{}";
      return { json: { choices: [{ message: { role: "assistant", content } }], usage: { prompt_tokens: 5, completion_tokens: 5, total_tokens: 10 } } };
    },
  });
  return { answers, requests: ai.requests, close: ai.close };
}

// Page-side helpers, defined once per script run.
const HELPERS = `
  const byText = (sel, text) => [...document.querySelectorAll(sel)].filter((e) => e.textContent.includes(text)).at(-1) ?? null;
  const setValue = (el, value) => {
    const proto = el.tagName === "TEXTAREA" ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const choose = (input, base64, name) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], name));
    input.files = dt.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  };
`;

describe("preparation pages", () => {
  let app;
  let ai;
  let keyring;
  let s;
  const run = (body, args = []) => s.execute(HELPERS + body, args);
  const waitText = (text, timeoutMs = 20000) =>
    s.waitFor("return document.querySelector('main').textContent.includes(arguments[0])", { args: [text], timeoutMs });
  const click = (text, sel = "button") => run("const b = byText(arguments[0], arguments[1]); if (!b) throw new Error('no ' + arguments[1]); b.click();", [sel, text]);
  const list = async (kind) => (await invokeInPage(s, "entity_list", { kind })).value;

  before(async () => {
    ai = await startOpenAiStandIn();
    const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
    keyring = await startKeyring(root);
    app = await launchApp({ root, args: ["--automation"], extraEnv: keyring.env });
    s = app.session;
    // The test build's hooks install from a chunk of their own, maybe after the first render.
    await s.waitFor("return window.__BML_TEST__ !== undefined");
    assert.equal((await invokeInPage(s, "secret_set", { key: "ai.apiKey", plaintext: "sk-e2e" })).ok, true);
    await s.executeAsync("const done = arguments[0]; window.__BML_TEST__.useSettingsStore.getState().refresh().then(() => done(true));");
  });

  after(async () => {
    await app?.stop();
    await keyring?.stop();
    await ai?.close();
  });

  test("CV: PDF and DOCX imports, edit and save, reindex, delete", async () => {
    await run("location.hash = '#/cv'");
    await waitText("No candidate profile yet");
    assert.equal(await run("return window.pdfjsWorker === undefined"), true);

    const pdf = textPdf([["Jane Doe - Backend Engineer", "Acme: cut p95 latency by 40%"], ["Led the Kafka migration"]]);
    await run("choose(document.querySelector('[data-testid=cv-file-input]'), arguments[0], 'jane.pdf')", [pdf.toString("base64")]);
    await waitText("Led the Kafka migration");
    const preview = await run("return document.querySelector('[data-slot=cv-preview] pre').textContent");
    assert.equal(preview, "Jane Doe - Backend Engineer Acme: cut p95 latency by 40%\n\nLed the Kafka migration");
    // pdf.js ran in its own worker: its code never came into the page (no in-page fallback).
    assert.equal(await run("return window.pdfjsWorker === undefined"), true);
    const started = await s.executeAsync("const done = arguments[0]; window.__BML_TEST__.pdfWorkerStarted().then(done, () => done(null));");
    assert.equal(started, true);

    ai.answers.push(
      JSON.stringify({
        profile: { name: "Jane Doe", title: "Backend Engineer" },
        skills: [{ name: "Kafka", level: 4 }],
        evidence: [{ text: "Cut p95 latency by 40%", company: "Acme" }, { text: "Led the Kafka migration" }],
        storyCandidates: [{ title: "Kafka migration", seedText: "Moved 40 services" }],
      }),
    );
    await click("Extract with AI");
    await s.waitFor("return document.querySelector('[data-slot=profile-editor]') !== null", { timeoutMs: 20000 });
    assert.equal((await list("evidence")).length, 2);
    assert.equal((await list("cv")).length, 1);
    assert.equal((await list("story")).length, 1);

    await run("setValue(document.getElementById('pf-title'), 'Staff Backend Engineer')");
    await click("Save");
    await s.waitFor("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Saved')");
    assert.equal((await list("profile"))[0].data.title, "Staff Backend Engineer");

    await click("Reindex");
    await waitText("Reindexed 3 items into the vector store.");

    await click("Import new CV");
    await s.waitFor("return document.querySelector('[role=dialog] [data-testid=cv-file-input]') !== null");
    const docx = docxFile(["John Roe", "Platform engineer who built the billing pipeline"]);
    await run("choose(document.querySelector('[role=dialog] [data-testid=cv-file-input]'), arguments[0], 'john.docx')", [docx.toString("base64")]);
    await s.waitFor("return document.querySelector('[role=dialog] [data-slot=cv-preview]')?.textContent.includes('DOCX') ?? false");
    ai.answers.push(JSON.stringify({ profile: { name: "John Roe" }, evidence: [{ text: "Built the billing pipeline" }] }));
    await click("Extract with AI");
    await s.waitFor("return document.querySelector('[role=dialog]') === null && document.getElementById('pf-name')?.value === 'John Roe'");
    const profiles = await list("profile");
    assert.deepEqual(profiles.map((p) => [p.data.name, p.data.isActive]).sort(), [["Jane Doe", false], ["John Roe", true]]);
    assert.deepEqual((await list("evidence")).map((e) => e.data.text), ["Built the billing pipeline"]);

    for (const next of ["Jane Doe", null]) {
      await click("Delete CV");
      await s.waitFor("return document.querySelector('[role=dialog]') !== null");
      await run("byText('[role=dialog] button', 'Delete CV').click()");
      if (next === null) await waitText("No candidate profile yet");
      else await s.waitFor("return document.getElementById('pf-name')?.value === arguments[0]", { args: [next] });
    }
    for (const kind of ["profile", "cv", "evidence", "story"]) assert.deepEqual(await list(kind), [], kind);
  });

  test("JD: analyse, match, re-match, delete leaves no match", async () => {
    await invokeInPage(s, "entity_put", { entity: { id: "p-jd", kind: "profile", data: { id: "p-jd", name: "Jane", isActive: true }, parentId: null, searchText: null } });
    // Written behind the page's back: a reload drops the "no profile" the CV page has cached.
    await run("window.__bmlBeforeReload = true; location.hash = '#/jd'; setTimeout(() => location.reload(), 0)");
    await s.waitFor("return window.__bmlBeforeReload === undefined && document.getElementById('jd-text') !== null");
    await waitText("Nothing saved yet");
    await run("setValue(document.getElementById('jd-text'), 'Staff SRE at Acme: run the Kafka fleet.')");
    ai.answers.push(JSON.stringify({ roleTitle: "Staff SRE", requiredSkills: ["Kafka"] }));
    await click("Analyze");
    await waitText("Match this role against Jane");
    ai.answers.push(JSON.stringify({ matchScore: 82, matchedSkills: ["Kafka"] }));
    await click("Match against my CV");
    await waitText("Strong match — lead with your fit.");
    ai.answers.push(JSON.stringify({ matchScore: 55 }));
    await click("Re-match my CV");
    await waitText("Partial match — prepare to bridge.");
    assert.equal((await list("jd_match")).length, 1);
    await run("document.querySelector('[aria-label=\"Delete Staff SRE\"]').click()");
    await waitText("No job description selected");
    await s.waitFor("return document.querySelector('[data-slot=saved-jds]') === null");
    assert.deepEqual(await list("jd_match"), []);
    assert.deepEqual(await list("jd"), []);
    await invokeInPage(s, "entity_delete", { id: "p-jd" });
  });

  test("Answer Engine without evidence shows the warning", async () => {
    await run("location.hash = '#/answer'");
    await waitText("No answers yet");
    await run("setValue(document.getElementById('answer-question'), 'What is your Rust experience?')");
    ai.answers.push(JSON.stringify({ directAnswer: "I have not shipped Rust yet.", confidence: 0.2 }));
    await click("Generate answer");
    await s.waitFor("return document.querySelector('[data-slot=unsupported-warning]') !== null");
    assert.match(await run("return document.querySelector('[data-slot=evidence-answer-card]').textContent"), /I have not shipped Rust yet\.[\s\S]*confidence 20%/);
  });

  test("Story Bank: a story drafted from a seed and saved", async () => {
    await run("location.hash = '#/stories'");
    await waitText("No stories yet");
    await click("New story");
    await s.waitFor("return document.querySelector('[role=dialog] [aria-label=Seed]') !== null");
    await run("setValue(document.querySelector('[aria-label=Seed]'), 'Checkout was slow; I profiled it and added caching.')");
    ai.answers.push(JSON.stringify({ title: "Cut checkout latency", category: "performance", versions: { s60: "One minute version." } }));
    await click("Draft into editor");
    await s.waitFor("return document.getElementById('st-title')?.value === 'Cut checkout latency'");
    await click("Create story");
    await waitText("One minute version.");
    const stories = await list("story");
    assert.deepEqual(stories.map((st) => [st.data.title, st.data.category]), [["Cut checkout latency", "performance"]]);
  });
});
