// Text extraction from a chosen CV or job-description file, inside the page: PDF through
// pdf.js, DOCX through mammoth's browser build, anything else as UTF-8 text. Both libraries
// load on first use, so the start-up bundle carries neither. pdf.js runs with eval disabled
// (the page policy allows none) and its worker is an embedded module file of the app scheme.

export type DocType = "pdf" | "docx" | "txt" | "md";

export interface ParsedDocument {
  docType: DocType;
  rawText: string;
  /** Length of `rawText` in UTF-16 code units. */
  charCount: number;
}

/** The type by the file name's last extension, compared in lower case; "txt" otherwise. */
export function detectDocType(fileName: string): DocType {
  const name = fileName.toLowerCase();
  const dot = name.lastIndexOf(".");
  const ext = dot < 0 ? "" : name.slice(dot + 1);
  if (ext === "pdf") return "pdf";
  if (ext === "docx" || ext === "doc") return "docx";
  if (ext === "md" || ext === "markdown") return "md";
  return "txt";
}

/** CR LF to LF, three or more line feeds to two, both ends trimmed. */
export function normalizeText(text: string): string {
  return text
    .replace(/\r\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

type PdfJs = typeof import("pdfjs-dist/legacy/build/pdf.mjs");

let pdfJs: Promise<PdfJs> | null = null;

/** pdf.js, loaded on first use with its worker started. */
export function loadPdfJs(): Promise<PdfJs> {
  pdfJs ??= Promise.all([
    import("pdfjs-dist/legacy/build/pdf.mjs"),
    import("pdfjs-dist/legacy/build/pdf.worker.min.mjs?url"),
  ]).then(([lib, worker]) => {
    // The page starts the worker itself from the embedded file: pdf.js would otherwise judge the
    // app scheme's opaque origin foreign and wrap the worker in a blob, which the policy refuses.
    // Where no Worker exists (the unit tests' Node), pdf.js runs its worker code in-line.
    if (typeof Worker !== "undefined" && lib.GlobalWorkerOptions.workerPort === null) {
      lib.GlobalWorkerOptions.workerPort = new Worker(worker.default, { type: "module" });
    }
    return lib;
  });
  pdfJs.catch(() => {
    pdfJs = null; // a later file tries again
  });
  return pdfJs;
}

/** The text of every page, items joined by one space, pages by a blank line. */
export async function pdfText(bytes: Uint8Array): Promise<string> {
  const lib = await loadPdfJs();
  const task = lib.getDocument({ data: bytes, isEvalSupported: false, verbosity: lib.VerbosityLevel.ERRORS });
  const doc = await task.promise;
  try {
    const pages: string[] = [];
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      const content = await page.getTextContent();
      pages.push(content.items.map((item) => ("str" in item ? item.str : "")).join(" "));
    }
    return pages.join("\n\n");
  } finally {
    await task.destroy();
  }
}

async function docxText(bytes: ArrayBuffer): Promise<string> {
  const mammoth = (await import("mammoth/mammoth.browser.js")).default;
  const result = await mammoth.extractRawText({ arrayBuffer: bytes });
  return result.value;
}

/** Reads `file` on this machine and returns its normalised text. */
export async function parseDocument(file: File): Promise<ParsedDocument> {
  const docType = detectDocType(file.name);
  let text: string;
  if (docType === "pdf") text = await pdfText(new Uint8Array(await file.arrayBuffer()));
  else if (docType === "docx") text = await docxText(await file.arrayBuffer());
  else text = new TextDecoder("utf-8").decode(await file.arrayBuffer());
  const rawText = normalizeText(text);
  return { docType, rawText, charCount: rawText.length };
}
