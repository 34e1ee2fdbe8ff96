import { describe, expect, it } from "vitest";
import { highlightCodeLine, parseProse, splitCodeBlocks, splitInline } from "./markdown";

describe("splitCodeBlocks", () => {
  it("splits prose and complete fences, lower-casing the tag and trimming code ends", () => {
    expect(splitCodeBlocks("Intro\n```Python \r\nprint(1)\n\n```\n  \n```\nraw\n```tail")).toEqual([
      { type: "prose", text: "Intro\n" },
      { type: "code", lang: "python", code: "print(1)" },
      { type: "code", lang: "", code: "raw" },
      { type: "prose", text: "tail" },
    ]);
  });

  it("renders a fence still being streamed as code", () => {
    expect(splitCodeBlocks("Use a set:\n```py\nseen = set()")).toEqual([
      { type: "prose", text: "Use a set:\n" },
      { type: "code", lang: "py", code: "seen = set()" },
    ]);
    expect(splitCodeBlocks("Here:\n```ts")).toEqual([
      { type: "prose", text: "Here:\n" },
      { type: "code", lang: "ts", code: "" },
    ]);
  });

  it("gives one prose part without fences", () => {
    expect(splitCodeBlocks("just text")).toEqual([{ type: "prose", text: "just text" }]);
  });
});

describe("prose lines", () => {
  it("applies the first matching rule per line", () => {
    expect(parseProse("\n## Plan\n  * bullet\n• dot\n3) third\n12. twelfth\n\n   keep  spaces\n#tag\n")).toEqual([
      { type: "heading", text: "Plan" },
      { type: "bullet", text: "bullet" },
      { type: "bullet", text: "dot" },
      { type: "numbered", number: "3", text: "third" },
      { type: "numbered", number: "12", text: "twelfth" },
      { type: "gap" },
      { type: "paragraph", text: "   keep  spaces" },
      { type: "paragraph", text: "#tag" },
    ]);
  });

  it("interprets only bold and inline code", () => {
    expect(splitInline("a **bold** and `code` *not italic* [no](link)")).toEqual([
      { type: "text", text: "a " },
      { type: "bold", text: "bold" },
      { type: "text", text: " and " },
      { type: "code", text: "code" },
      { type: "text", text: " *not italic* [no](link)" },
    ]);
    expect(splitInline("***")).toEqual([{ type: "text", text: "***" }]);
  });
});

describe("highlightCodeLine", () => {
  it("marks comments, strings, numbers and keywords, left to right", () => {
    expect(highlightCodeLine('const x1 = "a#b" + 3.5 // done')).toEqual([
      { type: "keyword", text: "const" },
      { type: "plain", text: " " },
      { type: "plain", text: "x1" },
      { type: "plain", text: " = " },
      { type: "string", text: '"a#b"' },
      { type: "plain", text: " + " },
      { type: "number", text: "3.5" },
      { type: "plain", text: " " },
      { type: "comment", text: "// done" },
    ]);
    expect(highlightCodeLine("SELECT 'it\\'s' /* c */ FROM t").map((t) => t.type)).toEqual([
      "keyword",
      "plain",
      "string",
      "plain",
      "comment",
      "plain",
      "keyword",
      "plain",
      "plain",
    ]);
  });
});
