// Whole-application test of the layout in the real page, in a 1600 × 1000 window and in the
// smallest one (1024 × 680): long texts (a skill chip, a CV highlight, a device name in the
// capture indicator, report titles, the Launcher's target names) wrap or end in an ellipsis
// inside their own box, nothing overlaps its neighbours, and each page opens at its top.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { invokeInPage, launchApp } from "./lib/app.mjs";
import { startKeyring } from "./lib/keyring.mjs";

const LONG_SKILL = "Kubernetes-operator-development-with-custom-resource-definitions-and-admission-webhooks";
const LONG_HIGHLIGHT =
  "Led-the-migration-of-forty-two-payment-services-from-the-legacy-monolith-to-event-driven-Kafka-pipelines";
const LONG_SOURCE = "alsa_input.usb-Conference_Room_Microphone_Array_Model_XK-9000_Serial_0123456789-00.multichannel-input";

// Page-side measuring helpers, defined once per script run. Sub-pixel rounding is allowed.
const HELPERS = `
  const box = (el) => el.getBoundingClientRect();
  const within = (el, outer) => {
    const a = box(el), b = box(outer);
    return a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
  };
  const overlap = (x, y) => {
    const a = box(x), b = box(y);
    return Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
  };
  const overflowsX = (el) => el.scrollWidth > el.clientWidth + 0.5;
  // The box of the text itself, which may run past its element's box.
  const textBox = (el) => { const r = document.createRange(); r.selectNodeContents(el); return r.getBoundingClientRect(); };
  const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
  const apart = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) <= 0.5 || Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) <= 0.5;
  const describeEl = (el) => el.tagName + " " + JSON.stringify(el.textContent.slice(0, 60)) + " " + JSON.stringify(box(el));
`;

async function putEntity(s, entity) {
  const reply = await invokeInPage(s, "entity_put", { entity: { parentId: null, searchText: null, ...entity } });
  assert.ok(reply.ok, JSON.stringify(reply));
}

describe("layout of a running application at 1600 × 1000 and at the smallest window", () => {
  let app;
  let keyring;
  let s;
  const run = (body, args = []) => s.execute(HELPERS + body, args);

  before(async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), "bml-e2e-"));
    keyring = await startKeyring(root);
    app = await launchApp({ root, args: ["--automation"], extraEnv: keyring.env });
    s = app.session;
    await s.cmd("POST", "/window/rect", { width: 1600, height: 1000 });
    await s.waitFor("return innerWidth === 1600 && innerHeight === 1000");
    // The JD Analyzer sits behind the provider gate.
    assert.ok((await invokeInPage(s, "secret_set", { key: "ai.apiKey", plaintext: "sk-e2e-layout" })).ok);
    await s.executeAsync("window.__BML_TEST__.useSettingsStore.getState().refresh().then(() => arguments[0]())");
  });

  after(async () => {
    await app?.stop();
    await keyring?.stop();
  });

  test("a long skill chip wraps inside the JD breakdown and the match card", async () => {
    await putEntity(s, { id: "p-l", kind: "profile", data: { id: "p-l", name: "Jane", isActive: true } });
    await putEntity(s, {
      id: "j-l",
      kind: "jd",
      data: { id: "j-l", title: "Platform engineer", rawText: "Run the platform.", extracted: { roleTitle: "Platform engineer", requiredSkills: ["Go", LONG_SKILL] } },
    });
    await putEntity(s, {
      id: "m_p-l_j-l",
      kind: "jd_match",
      data: { id: "m_p-l_j-l", profileId: "p-l", jdId: "j-l", matchScore: 72, matchedSkills: ["Go", LONG_SKILL], missingKeywords: [LONG_SKILL] },
    });
    await run("location.hash = '#/jd'");
    await s.waitFor("return [...document.querySelectorAll('main button')].some((b) => b.textContent.includes('Platform engineer'))");
    await run("[...document.querySelectorAll('main button')].find((b) => b.textContent.includes('Platform engineer')).click()");
    await s.waitFor("return document.querySelector('[data-slot=jd-match-card]') !== null");

    const faults = await run(`
      const faults = [];
      const chips = [...document.querySelectorAll('main [data-slot=badge]')].filter((b) => b.textContent === arguments[0]);
      if (chips.length !== 3) faults.push('chips found: ' + chips.length);
      for (const chip of chips) {
        const card = chip.closest('[data-slot=card], [data-slot=jd-match-card]');
        if (!within(chip, card)) faults.push('chip outside its card: ' + describeEl(chip) + ' in ' + JSON.stringify(box(card)));
        const section = chip.closest('section');
        if (!within(chip, section)) faults.push('chip outside its section: ' + describeEl(chip));
        if (overflowsX(chip)) faults.push('chip text cut: ' + describeEl(chip));
      }
      for (const card of document.querySelectorAll('main [data-slot=card], main [data-slot=jd-match-card]')) if (overflowsX(card)) faults.push('card overflows: ' + describeEl(card));
      const sections = [...document.querySelectorAll('[data-slot=jd-match-card] section')];
      for (let i = 0; i < sections.length; i++)
        for (let j = i + 1; j < sections.length; j++)
          if (overlap(sections[i], sections[j])) faults.push('sections overlap: ' + describeEl(sections[i]) + ' / ' + describeEl(sections[j]));
      return faults;`, [LONG_SKILL]);
    assert.deepEqual(faults, []);
  });

  test("in the widest windows the capture indicator's long source ends in an ellipsis and leaves the header's search box its width", async () => {
    // Narrower windows leave the source out (below).
    await s.cmd("POST", "/window/rect", { width: 1920, height: 1000 });
    await s.waitFor("return innerWidth === 1920 && innerHeight === 1000");
    await run("location.hash = '#/'");
    const search = "[...document.querySelectorAll('header button')].find((b) => b.textContent.includes('Search or run a command'))";
    await s.waitFor(`return ${search} !== undefined`);
    const before = await run(`return box(${search}).width`);
    await run("window.__BML_TEST__.useCaptureStore.getState().start('consent_meeting', arguments[0], true)", [LONG_SOURCE]);
    await s.waitFor("return document.querySelector('header [role=status]') !== null");

    const result = await run(`
      const header = document.querySelector('header');
      const search = ${search};
      const status = header.querySelector('[role=status]');
      const faults = [];
      if (overflowsX(header)) faults.push('header overflows: ' + describeEl(header));
      if (box(search).width < arguments[0] - 0.5) faults.push('search box narrowed from ' + arguments[0] + ' to ' + box(search).width);
      const parts = [search, status, ...header.querySelectorAll('[data-slot=capture-indicator] [data-slot=badge]'),
        ...[...header.querySelectorAll('button')].filter((b) => b !== search)];
      for (const part of parts) if (!within(part, header)) faults.push('outside the header: ' + describeEl(part));
      for (let i = 0; i < parts.length; i++)
        for (let j = i + 1; j < parts.length; j++)
          if (overlap(parts[i], parts[j])) faults.push('overlap: ' + describeEl(parts[i]) + ' / ' + describeEl(parts[j]));
      const text = status.querySelector('[data-form=source]');
      if (!within(text, status)) faults.push('status text outside its pill: ' + describeEl(text));
      return { faults, hint: status.title, ellipsis: getComputedStyle(text).textOverflow };`, [before]);
    assert.deepEqual(result.faults, []);
    // Cut short, the whole text is still there as the hint.
    assert.equal(result.hint, `Listening / Transcribing · Consent-based meeting · ${LONG_SOURCE}`);
    assert.equal(result.ellipsis, "ellipsis");
    await run("window.__BML_TEST__.useCaptureStore.getState().stop()");
    await s.cmd("POST", "/window/rect", { width: 1600, height: 1000 });
    await s.waitFor("return innerWidth === 1600 && innerHeight === 1000");
  });

  test("a long CV highlight chip wraps inside its card", async () => {
    await putEntity(s, { id: "p-l", kind: "profile", data: { id: "p-l", name: "Jane", isActive: false } });
    await putEntity(s, {
      id: "p-h",
      kind: "profile",
      data: { id: "p-h", name: "Jane", isActive: true, highlights: ["Shipped", LONG_HIGHLIGHT] },
    });
    // Written behind the page's back: a reload drops the profile the JD Analyzer has cached.
    await run("window.__bmlBeforeReload = true; location.hash = '#/cv'; setTimeout(() => location.reload(), 0)");
    await s.waitFor("return window.__bmlBeforeReload === undefined && window.__BML_TEST__ !== undefined");
    await s.waitFor("return [...document.querySelectorAll('main [data-slot=badge]')].some((b) => b.textContent.includes(arguments[0]))", {
      args: [LONG_HIGHLIGHT],
    });
    const faults = await run(`
      const faults = [];
      const chip = [...document.querySelectorAll('main [data-slot=badge]')].find((b) => b.textContent.includes(arguments[0]));
      const card = chip.closest('[data-slot=card]');
      if (!within(chip, card)) faults.push('chip outside its card: ' + describeEl(chip) + ' in ' + JSON.stringify(box(card)));
      if (overflowsX(chip)) faults.push('chip text cut: ' + describeEl(chip));
      const remove = chip.querySelector('button');
      if (!within(remove, chip)) faults.push('remove button outside its chip: ' + describeEl(remove));
      if (overflowsX(card)) faults.push('card overflows: ' + describeEl(card));
      return faults;`, [LONG_HIGHLIGHT]);
    assert.deepEqual(faults, []);
  });

  test("Company Research highlights only the company the form shows, not the one under the pointer", async () => {
    for (const [id, name] of [["c-a", "Initech"], ["c-b", "Hooli"]]) {
      await putEntity(s, { id, kind: "company", data: { id, name, notes: `${name} notes` } });
    }
    await run("window.__bmlBeforeReload = true; location.hash = '#/company'; setTimeout(() => location.reload(), 0)");
    await s.waitFor("return window.__bmlBeforeReload === undefined && window.__BML_TEST__ !== undefined");
    const item = (name) => `[...document.querySelectorAll('main button')].find((b) => b.textContent === '${name}')`;
    await s.waitFor(`return ${item("Hooli")} !== undefined && ${item("Initech")} !== undefined`);
    await run(`${item("Initech")}.click()`);
    await s.waitFor("return document.querySelector('#company-name').value === 'Initech'");
    // The pointer comes to rest on the other company, as it does where it was left before a reload.
    const at = await run(`const b = ${item("Hooli")}.getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];`);
    await s.cmd("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", duration: 0, origin: "viewport", x: at[0], y: at[1] }],
        },
      ],
    });
    await s.waitFor(`return ${item("Hooli")}.matches(':hover')`);
    const looks = await run(`
      const look = (el) => { const c = getComputedStyle(el); return [c.backgroundColor, c.fontWeight, c.boxShadow].join(' | '); };
      return { shown: look(${item("Initech")}), pointed: look(${item("Hooli")}), current: ${item("Initech")}.getAttribute('aria-current') };`);
    await s.cmd("DELETE", "/actions");
    assert.equal(looks.current, "true");
    assert.notEqual(looks.pointed, looks.shown, JSON.stringify(looks));
    assert.notEqual(looks.pointed.split(" | ")[0], looks.shown.split(" | ")[0], JSON.stringify(looks));
  });

  test("report titles in the list wrap at their box, not cut mid-word", async () => {
    const titles = [
      "Quarterly platform reliability review with the infrastructure leadership panel and a follow-up on incident response",
      "Distributed-systems-architecture-and-observability-deep-dive-with-the-principal-engineers",
      // One word with no place to break.
      "Platform_reliability_engineering_principal_panel_debrief_2025_final",
    ];
    for (const [i, title] of titles.entries()) {
      await putEntity(s, {
        id: `r-${i}`,
        kind: "report",
        data: { id: `r-${i}`, sessionId: `s-${i}`, title, summary: "Clear answers. Needs metrics.", strengths: ["Structure"], weaknesses: ["Metrics"], overallScore: 64 },
      });
    }
    await run("location.hash = '#/reports'");
    await s.waitFor("return document.querySelectorAll('main button[aria-current], main button').length > 0 && document.querySelector('main').textContent.includes('Quarterly platform')");
    const faults = await run(`
      const faults = [];
      const items = [...document.querySelectorAll('main button')].filter((b) => arguments[0].some((t) => b.textContent.includes(t.slice(0, 20))));
      if (items.length !== arguments[0].length) faults.push('list items found: ' + items.length);
      for (const item of items) {
        const title = item.querySelector('span');
        if (title.title === '') faults.push('no full title as hint: ' + describeEl(title));
        if (overflowsX(title)) faults.push('title cut sideways: ' + describeEl(title));
        if (!within(title, item)) faults.push('title outside its item: ' + describeEl(title));
        const score = item.querySelector('[data-slot=badge]');
        if (overlap(title, score)) faults.push('title over its score: ' + describeEl(title));
        if (!within(item, item.closest('[data-slot=card]'))) faults.push('item outside the list card: ' + describeEl(item));
      }
      return faults;`, [titles]);
    assert.deepEqual(faults, []);
  });
  test("at every allowed width the capture indicator's words stay whole in the header, with the full texts as hints", async () => {
    const source = "Computer audio · Loopback sink";
    await run("location.hash = '#/'");
    await run("window.__BML_TEST__.useCaptureStore.getState().start('consent_meeting', arguments[0], true)", [source]);
    await s.waitFor("return document.querySelector('header [role=status]') !== null");
    const seen = [];
    for (const width of [1024, 1152, 1279, 1280, 1440, 1535, 1536, 1600, 1919, 1920]) {
      await s.cmd("POST", "/window/rect", { width, height: 680 });
      await s.waitFor("return innerWidth === arguments[0]", { args: [width] });
      const result = await run(`
        const header = document.querySelector('header');
        const indicator = header.querySelector('[data-slot=capture-indicator]');
        const pill = indicator.querySelector('[role=status]');
        const badge = indicator.querySelector('[data-slot=badge]');
        const buttons = [...header.querySelectorAll('button')];
        const faults = [];
        if (overflowsX(header)) faults.push('header overflows: ' + describeEl(header));
        const parts = [pill, badge, ...buttons];
        for (const part of parts) if (!within(part, header)) faults.push('outside the header: ' + describeEl(part));
        for (let i = 0; i < parts.length; i++)
          for (let j = i + 1; j < parts.length; j++)
            if (overlap(parts[i], parts[j])) faults.push('overlap: ' + describeEl(parts[i]) + ' / ' + describeEl(parts[j]));
        // The texts shown, each whole inside its pill.
        const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.data.trim() !== '');
        const shown = [...indicator.querySelectorAll('span')].filter((el) => ownText(el) && el.getClientRects().length > 0);
        for (const text of shown) {
          if (overflowsX(text)) faults.push('text cut: ' + describeEl(text) + ' ' + text.scrollWidth + ' > ' + text.clientWidth);
          if (!inside(textBox(text), box(text.closest('[role=status], [data-slot=badge]')))) faults.push('text outside its pill: ' + describeEl(text));
        }
        return { faults, shown: shown.map((el) => el.textContent.trim()), hints: [pill.title, badge.title] };`);
      seen.push({ width, ...result });
    }
    await run("window.__BML_TEST__.useCaptureStore.getState().stop()");
    await s.cmd("POST", "/window/rect", { width: 1600, height: 1000 });
    await s.waitFor("return innerWidth === 1600 && innerHeight === 1000");
    assert.deepEqual(seen.filter((r) => r.faults.length > 0).map(({ width, faults }) => ({ width, faults })), []);
    for (const { width, hints } of seen) {
      assert.deepEqual(hints, [`Listening / Transcribing · Consent-based meeting · ${source}`, "AI assistance active · consent confirmed"], `at ${width} px`);
    }
    // Narrower windows show the short forms, still naming the meeting and the assistance.
    assert.deepEqual(seen.find((r) => r.width === 1024).shown, ["Transcribing · Meeting", "AI assistance active"]);
    assert.deepEqual(seen.find((r) => r.width === 1600).shown, ["Listening / Transcribing · Consent-based meeting", "AI assistance active"]);
    assert.deepEqual(seen.find((r) => r.width === 1920).shown, ["Listening / Transcribing · Consent-based meeting", `· ${source}`, "AI assistance active · consent confirmed"]);
  });

  test("at the smallest window (1024 × 680) the Launcher's target names stay inside their buttons, whole words only", async () => {
    await s.cmd("POST", "/window/rect", { width: 1024, height: 680 });
    await s.waitFor("return innerWidth === 1024 && innerHeight === 680");
    await run("location.hash = '#/launcher'");
    await s.waitFor("return [...document.querySelectorAll('main button')].some((b) => b.textContent === 'Microsoft Teams')");
    const result = await run(`
      const faults = [];
      const card = [...document.querySelectorAll('main [data-slot=card]')].find((c) => c.textContent.includes('Quick targets'));
      const targets = [...card.querySelectorAll('button')].filter((b) => b.querySelector('svg') !== null && b.textContent.trim() !== '');
      // The text as shown: a word cut short by its clipping box counts only as far as that box.
      const shownTextBox = (el) => {
        const parts = [];
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
          if (node.data.trim() === '') continue;
          const r = document.createRange();
          r.selectNodeContents(node);
          const t = r.getBoundingClientRect();
          const holder = node.parentElement;
          const clip = getComputedStyle(holder).overflowX !== 'visible' ? box(holder) : null;
          parts.push(clip === null ? t : { left: Math.max(t.left, clip.left), right: Math.min(t.right, clip.right), top: Math.max(t.top, clip.top), bottom: Math.min(t.bottom, clip.bottom) });
        }
        return {
          left: Math.min(...parts.map((p) => p.left)), right: Math.max(...parts.map((p) => p.right)),
          top: Math.min(...parts.map((p) => p.top)), bottom: Math.max(...parts.map((p) => p.bottom)),
        };
      };
      for (const target of targets) {
        if (!inside(shownTextBox(target), box(target))) faults.push('label runs out of its button: ' + describeEl(target) + ' text ' + JSON.stringify(shownTextBox(target)));
        if (!within(target, card)) faults.push('button outside its card: ' + describeEl(target));
        // A word laid out on more than one line is split inside itself ("Micro / soft").
        const walker = document.createTreeWalker(target, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
          for (const match of node.data.matchAll(/[^ ]+/g)) {
            const r = document.createRange();
            r.setStart(node, match.index);
            r.setEnd(node, match.index + match[0].length);
            const lines = new Set([...r.getClientRects()].filter((q) => q.width > 0.5).map((q) => Math.round(q.top)));
            if (lines.size > 1) faults.push('word split across lines: ' + JSON.stringify(match[0]) + ' in ' + describeEl(target));
            // A word cut short shows an ellipsis, and the full name is the tooltip.
            const holder = node.parentElement;
            if (holder.scrollWidth > holder.clientWidth + 0.5) {
              if (getComputedStyle(holder).textOverflow !== 'ellipsis') faults.push('word cut without an ellipsis: ' + describeEl(holder));
              if (target.title !== target.textContent.trim()) faults.push('cut word without the full name as tooltip: ' + describeEl(target));
            }
          }
        }
      }
      for (let i = 0; i < targets.length; i++)
        for (let j = i + 1; j < targets.length; j++) {
          if (!apart(shownTextBox(targets[i]), shownTextBox(targets[j]))) faults.push('labels run into each other: ' + describeEl(targets[i]) + ' / ' + describeEl(targets[j]));
          if (overlap(targets[i], targets[j])) faults.push('targets overlap: ' + describeEl(targets[i]) + ' / ' + describeEl(targets[j]));
        }
      return { faults, count: targets.length };`);
    assert.ok(result.count >= 7, JSON.stringify(result));
    assert.deepEqual(result.faults, []);
  });

  test("each page opens at its top: the live page's consent box is not under its sticky banner", async () => {
    // The live page's code is loaded, so it replaces the scrolled page at once.
    await run("location.hash = '#/live'");
    await s.waitFor("return document.querySelector('[data-testid=consent-card]') !== null");
    await run("location.hash = '#/settings'");
    await s.waitFor("const m = document.querySelector('main'); return m.textContent.includes('Account') && m.scrollHeight > m.clientHeight + 600");
    await run("const m = document.querySelector('main'); m.scrollTop = m.scrollHeight");
    await s.waitFor("return document.querySelector('main').scrollTop > 500");
    await run("location.hash = '#/live'");
    await s.waitFor("return document.querySelector('[data-testid=consent-card]') !== null");
    const result = await run(`
      const main = document.querySelector('main');
      const card = document.querySelector('[data-testid=consent-card]');
      const banner = [...main.querySelectorAll('.sticky')].find((el) => el.textContent.includes('Consent-based assistant'));
      return { scrollTop: main.scrollTop, scrollable: main.scrollHeight - main.clientHeight, bannerBottom: box(banner).bottom, cardTop: box(card).top };`);
    assert.ok(result.scrollable > 100, JSON.stringify(result));
    assert.equal(result.scrollTop, 0, JSON.stringify(result));
    assert.ok(result.cardTop >= result.bannerBottom - 0.5, JSON.stringify(result));
  });
});
