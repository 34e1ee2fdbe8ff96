import { describe, expect, it } from "vitest";
import { blankCompany, companySearchText, hasResearch, normalizeUrl } from "./company-record";

describe("normalizeUrl", () => {
  it.each([
    ["", ""],
    ["   ", ""],
    ["acme.com", "https://acme.com"],
    ["  acme.com/careers  ", "https://acme.com/careers"],
    ["http://acme.com", "http://acme.com"],
    ["HTTPS://Acme.com", "HTTPS://Acme.com"],
    ["Http://acme.com", "Http://acme.com"],
    ["ftp://acme.com", "https://ftp://acme.com"],
    ["https:/acme.com", "https://https:/acme.com"],
  ])("%j → %j", (input, expected) => {
    expect(normalizeUrl(input)).toBe(expected);
  });
});

describe("hasResearch", () => {
  it.each<[string, Partial<ReturnType<typeof blankCompany>>, boolean]>([
    ["a blank company", {}, false],
    ["only notes and a website", { notes: "Makes TPS reports", website: "initech.com", name: "Initech" }, false],
    ["a product", { product: "TPS" }, true],
    ["a market", { market: "Offices" }, true],
    ["a business model", { businessModel: "SaaS" }, true],
    ["competitors", { competitors: ["Initrode"] }, true],
    ["recent news", { recentNews: ["IPO"] }, true],
    ["a tech stack", { techStack: ["COBOL"] }, true],
    ["talking points", { talkingPoints: ["Ask about TPS"] }, true],
    ["questions to ask", { questionsToAsk: ["Why TPS?"] }, true],
    ["only sources", { sources: [{ title: "", url: "" }] }, true],
  ])("%s", (_name, fields, expected) => {
    expect(hasResearch({ ...blankCompany(), ...fields })).toBe(expected);
  });
});

it("the search text joins the non-empty name, notes, product and market with blanks", () => {
  expect(companySearchText({ ...blankCompany(), name: "Initech", product: "TPS", website: "x.com" })).toBe(
    "Initech TPS",
  );
});
