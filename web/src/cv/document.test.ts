import { describe, expect, it } from "vitest";
import { docxFile, imageOnlyPdf, textPdf } from "@/test/documents";
import { detectDocType, normalizeText, parseDocument } from "./document";

const file = (bytes: Uint8Array | string, name: string) => new File([bytes as BlobPart], name);

describe("detectDocType", () => {
  it.each([
    ["CV.PDF", "pdf"],
    ["cv.docx", "docx"],
    ["old.doc", "docx"],
    ["notes.md", "md"],
    ["notes.markdown", "md"],
    ["resume.rtf", "txt"],
    ["README", "txt"],
    ["archive.pdf.txt", "txt"],
  ])("%s is %s", (name, type) => {
    expect(detectDocType(name)).toBe(type);
  });
});

describe("normalizeText", () => {
  it.each([
    ["one\r\n\r\n\r\n\r\ntwo", "one\n\ntwo"],
    ["\n\n  lead and trail  \n\n\n", "lead and trail"],
    ["a\n\nb\nc", "a\n\nb\nc"],
    ["a\r\nb", "a\nb"],
  ])("%j becomes %j", (input, output) => {
    expect(normalizeText(input)).toBe(output);
  });
});

describe("parseDocument", () => {
  it("joins a PDF's text runs by spaces and its pages by a blank line", async () => {
    const parsed = await parseDocument(
      file(textPdf([["Jane Doe", "Senior (Backend) Engineer"], ["Led the Kafka migration"]]), "cv.pdf"),
    );
    expect(parsed).toEqual({
      docType: "pdf",
      rawText: "Jane Doe Senior (Backend) Engineer\n\nLed the Kafka migration",
      charCount: 59,
    });
  });

  it("an image-only PDF yields no text", async () => {
    expect(await parseDocument(file(imageOnlyPdf(), "scan.pdf"))).toEqual({
      docType: "pdf",
      rawText: "",
      charCount: 0,
    });
  });

  it("reads a DOCX's paragraphs", async () => {
    const parsed = await parseDocument(file(await docxFile(["Jane Doe", "Cut p95 latency by 40%"]), "cv.docx"));
    expect(parsed.docType).toBe("docx");
    expect(parsed.rawText).toBe("Jane Doe\n\nCut p95 latency by 40%");
  });

  it("a .doc that is not a DOCX fails with the reader's error", async () => {
    await expect(parseDocument(file("plain words", "old.doc"))).rejects.toThrow();
  });

  it("other types are UTF-8 text, counted in UTF-16 code units after normalising", async () => {
    const parsed = await parseDocument(file("\r\n# Ünïcode 😀\r\n\r\n\r\nend\r\n", "cv.md"));
    expect(parsed).toEqual({ docType: "md", rawText: "# Ünïcode 😀\n\nend", charCount: 17 });
  });
});
