// Text of a PDF in the real page: the app's reader (parseDocument of a chosen File) beside
// pdf.js's own getDocument and getTextContent over the same File, in the same page and worker,
// for a 10-page and a 100-page text PDF. Medians of per-run times, each sample a batch of runs in
// a row; the reader's extra cost is its time over pdf.js's (bound: 10%). pdf.js reads no File,
// so its side reads the bytes first as the reader must; pdf.js given bytes already in memory
// and the File read alone are printed beside it, to show where the time goes.
// Usage (needs an X display and the test build):
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/cv/pdf_text_bench.mjs [build/test]
import path from "node:path";
import { launchApp } from "../../e2e/lib/app.mjs";
import { textPdf } from "../../e2e/lib/documents.mjs";

const build = path.resolve(process.argv[2] ?? "build/test");
process.env.BML_APP_BINARY ??= path.join(build, "brindlemark");
const rounds = Number(process.env.BML_BENCH_ROUNDS ?? 21);

const pdfOf = (pageCount) =>
  textPdf(
    Array.from({ length: pageCount }, (_, p) =>
      Array.from({ length: 40 }, (_, l) => `Page ${p + 1} line ${l + 1}: shipped the billing pipeline, cut p95 by 40%`),
    ),
  ).toString("base64");

const app = await launchApp({ args: ["--automation"] });
try {
  // A whole sample set takes longer than the default 30 s script limit on a loaded machine.
  await app.session.cmd("POST", "/timeouts", { script: 600_000 });
  for (const [pages, batch] of [[10, 8], [100, 2]]) {
    const out = await app.session.executeAsync(
      `const [b64, rounds, batch, done] = arguments;
       window.__BML_TEST__.timePdfExtraction(b64, rounds, batch).then(done, (e) => done({ error: String(e) }));`,
      [pdfOf(pages), rounds, batch],
    );
    if (out.error !== undefined) throw new Error(out.error);
    const f = (x) => x.toFixed(2);
    const extra = (out.wrappedMs / out.rawFileMs - 1) * 100;
    const extraBytes = (out.wrappedMs / out.rawMs - 1) * 100;
    console.log(
      `pdf text, ${pages} pages (${out.chars} chars): parseDocument ${f(out.wrappedMs)} ms, pdf.js alone over the same File ${f(out.rawFileMs)} ms, ` +
        `extra ${extra.toFixed(1)}% (bound 10%); pdf.js given the bytes in memory ${f(out.rawMs)} ms (parseDocument ${extraBytes.toFixed(1)}% over it, its File read included), ` +
        `parseDocument's pdf.js part given the bytes ${f(out.bytesMs)} ms, reading the File alone ${f(out.readMs)} ms; ` +
        `${rounds} samples of ${batch} runs, page clock step ${out.clockStepMs} ms`,
    );
  }
} finally {
  await app.stop();
}
