import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { repos } from "@/data/entity-repo";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import type { ProxyService } from "@/test/proxy-service";
import { renderPage } from "@/test/render-page";
import { JdAnalyzerPage } from "./jd-analyzer-page";

let native: FakeNative;
let service: ProxyService;

beforeEach(() => {
  ({ native, service } = installPageEnv());
});
afterEach(() => {
  removeBridge();
});

const kinds = (kind: string) => [...native.entities.values()].filter((e) => e.kind === kind);

describe("JdAnalyzerPage", () => {
  it("analyses a pasted JD, matches, re-matches into one record, and deletes it with its match", async () => {
    await repos.profiles.put({ id: "p1", name: "Jane" });
    renderPage(<JdAnalyzerPage />);
    const analyze = await screen.findByRole("button", { name: /Analyze/ });
    expect(analyze.hasAttribute("disabled")).toBe(true);
    expect(await screen.findByText("Nothing saved yet")).toBeDefined();

    fireEvent.change(screen.getByLabelText("Job description text"), { target: { value: "  Run our Kafka fleet.  " } });
    fireEvent.change(screen.getByLabelText("Company name (optional)"), { target: { value: " Acme " } });
    service.script(JSON.stringify({ roleTitle: "Staff SRE", requiredSkills: ["Kafka", "Go"], riskAreas: [] }));
    fireEvent.click(analyze);

    const breakdown = await screen.findByText("Required skills");
    const section = within(breakdown.closest("section") ?? document.body);
    expect(section.getByText("Kafka")).toBeDefined();
    expect(screen.getByText("None flagged.")).toBeDefined();
    expect(screen.queryByText("HR / salary topics")).toBeNull();
    expect(await screen.findByText(/Match this role against Jane/)).toBeDefined();
    expect(kinds("jd").map((e) => (e.data as { companyName: string }).companyName)).toEqual(["Acme"]);
    expect(screen.getByLabelText<HTMLTextAreaElement>("Job description text").value).toBe("");

    service.script(JSON.stringify({ matchScore: 80, matchedSkills: ["Kafka"] }));
    fireEvent.click(screen.getByRole("button", { name: /Match against my CV/ }));
    expect(await screen.findByText("Strong match — lead with your fit.")).toBeDefined();
    service.script(JSON.stringify({ matchScore: 39 }));
    fireEvent.click(screen.getByRole("button", { name: /Re-match my CV/ }));
    expect(await screen.findByText("Stretch role — be honest about gaps.")).toBeDefined();
    expect(kinds("jd_match")).toHaveLength(1);

    fireEvent.click(screen.getByRole("button", { name: "Delete Staff SRE" }));
    expect(await screen.findByText("No job description selected")).toBeDefined();
    await waitFor(() => {
      expect(native.entities.size).toBe(1); // the profile alone
    });
  });

  it("a match that finishes after its JD was deleted leaves no match behind", async () => {
    await repos.profiles.put({ id: "p1", name: "Jane" });
    await repos.jds.put({ id: "j1", title: "Staff SRE", rawText: "Run our Kafka fleet." });
    renderPage(<JdAnalyzerPage />);
    fireEvent.click(await screen.findByText("Staff SRE"));
    service.script(JSON.stringify({ matchScore: 80, matchedSkills: ["Kafka"] }));
    const release = native.hold("proxy_post");
    fireEvent.click(await screen.findByRole("button", { name: /Match against my CV/ }));
    await waitFor(() => {
      expect(native.calls("proxy_post")).toHaveLength(1);
    });
    fireEvent.click(screen.getByRole("button", { name: "Delete Staff SRE" }));
    expect(await screen.findByText("Nothing saved yet")).toBeDefined();
    release();

    await waitFor(() => {
      expect(screen.queryByRole("button", { name: /Match against my CV/ })).toBeNull();
    });
    // The reply, its parsing and the store calls after it settle in promise steps.
    await act(() => new Promise<void>((r) => setTimeout(r, 0)));
    expect(kinds("jd_match")).toEqual([]);
    expect(kinds("jd")).toEqual([]);
    expect(document.querySelector(".text-destructive")).toBeNull();
  });

  it("reads an uploaded file into the text and records the JD as a file", async () => {
    renderPage(<JdAnalyzerPage />);
    fireEvent.mouseDown(await screen.findByRole("tab", { name: /Upload/ }));
    const input = screen.getByTestId("jd-file-input");
    Object.defineProperty(input, "files", { value: [new File(["x".repeat(5000)], "jd.md")], configurable: true });
    fireEvent.change(input);
    expect(
      await screen.findByText(`Loaded ${(5000).toLocaleString()} characters. Review below, then analyze.`),
    ).toBeDefined();
    expect(document.querySelector("[data-slot=jd-upload-preview]")?.textContent).toHaveLength(4000);
    expect(screen.getByText("jd.md")).toBeDefined();

    service.script(JSON.stringify({}));
    fireEvent.click(screen.getByRole("button", { name: /Analyze/ }));
    expect(await screen.findByText("No active profile")).toBeDefined();
    expect(kinds("jd").map((e) => e.data)).toMatchObject([{ title: "Untitled role", source: "file" }]);
  });

  it("a posting typed while the model works stays; only inputs still holding the analysed one are cleared", async () => {
    renderPage(<JdAnalyzerPage />);
    const text = await screen.findByLabelText<HTMLTextAreaElement>("Job description text");
    const company = screen.getByLabelText<HTMLInputElement>("Company name (optional)");
    fireEvent.change(text, { target: { value: "Run our Kafka fleet." } });
    fireEvent.change(company, { target: { value: "Acme" } });
    service.script(JSON.stringify({ roleTitle: "Staff SRE" }));
    const release = native.hold("proxy_post");
    fireEvent.click(screen.getByRole("button", { name: /Analyze/ }));
    await waitFor(() => {
      expect(native.calls("proxy_post")).toHaveLength(1);
    });
    fireEvent.change(text, { target: { value: "Lead our payments team." } });
    release();
    await waitFor(() => {
      expect(kinds("jd")).toHaveLength(1);
    });
    await screen.findByText("Required skills");
    expect([text.value, company.value]).toEqual(["Lead our payments team.", ""]);
    expect(kinds("jd").map((e) => (e.data as { rawText: string }).rawText)).toEqual(["Run our Kafka fleet."]);
  });

  it("shows a failed analysis and keeps the inputs", async () => {
    renderPage(<JdAnalyzerPage />);
    fireEvent.change(await screen.findByLabelText("Job description text"), { target: { value: "Some JD" } });
    service.script(
      { status: 500, body: { error: "upstream down" } },
      { status: 500, body: { error: "upstream down" } },
    );
    fireEvent.click(screen.getByRole("button", { name: /Analyze/ }));
    expect((await screen.findByRole("alert")).textContent).not.toBe("");
    expect(screen.getByLabelText<HTMLTextAreaElement>("Job description text").value).toBe("Some JD");
    expect(kinds("jd")).toEqual([]);
  });
});
