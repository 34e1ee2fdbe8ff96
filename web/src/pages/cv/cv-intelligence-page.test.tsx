import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CV_IMPORT_ERRORS } from "@/cv/cv-import";
import { repos } from "@/data/entity-repo";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import type { ProxyService } from "@/test/proxy-service";
import { present, renderPage } from "@/test/render-page";
import { NewInterviewPage } from "@/pages/goal/new-interview-page";
import { CvIntelligencePage } from "./cv-intelligence-page";
import { previewText } from "./cv-import-card";

let native: FakeNative;
let service: ProxyService;
let embedded: string[];

beforeEach(() => {
  ({ native, service } = installPageEnv());
  embedded = [];
  service.embed = (texts) => {
    embedded.push(...texts);
    return texts.map(() => [1, 0]);
  };
});
afterEach(() => {
  useLiveActivityStore.setState({ active: false });
  removeBridge();
});

function choose(text: string, name = "cv.txt") {
  const input = screen.getByTestId("cv-file-input");
  Object.defineProperty(input, "files", { value: [new File([text], name)], configurable: true });
  fireEvent.change(input);
}

const extraction = {
  profile: { name: "Jane Doe", title: "Backend Engineer", highlights: ["Scaled billing"] },
  skills: [{ name: "Go", level: 4 }],
  evidence: [{ text: "Cut p95 latency by 40%", company: "Acme" }],
  storyCandidates: [{ title: "Latency", seedText: "p95 was 800ms" }],
};

describe("CvIntelligencePage", () => {
  it("previews a chosen file and refuses a text under 20 characters without an AI call", async () => {
    renderPage(<CvIntelligencePage />);
    expect(await screen.findByText("No candidate profile yet")).toBeDefined();
    choose("  nineteen chars ok \n");
    expect(await screen.findByText("cv.txt")).toBeDefined();
    expect(screen.getByText("TXT")).toBeDefined();
    fireEvent.click(screen.getByRole("button", { name: /Extract with AI/ }));
    expect(await screen.findByText(/it may be a scanned\/image PDF/)).toBeDefined();
    expect(service.bodies()).toEqual([]);
  });

  it("imports an extraction into a profile and shows its editor", async () => {
    renderPage(<CvIntelligencePage />);
    await screen.findByText("No candidate profile yet");
    choose("Jane Doe — Backend Engineer at Acme, cut p95 latency by 40%.");
    await screen.findByText("cv.txt");
    service.script(JSON.stringify(extraction));
    fireEvent.click(screen.getByRole("button", { name: /Extract with AI/ }));

    expect(await screen.findByText("Candidate Profile")).toBeDefined();
    expect(screen.getByLabelText<HTMLInputElement>("Full name").value).toBe("Jane Doe");
    expect(screen.getByRole("tab", { name: "Evidence (1)" })).toBeDefined();
    expect(embedded).toEqual(["Cut p95 latency by 40%", "Latency p95 was 800ms"]);
    expect(await repos.cvs.list()).toHaveLength(1);
  });

  it("the empty-profile answer stores nothing", async () => {
    renderPage(<CvIntelligencePage />);
    await screen.findByText("No candidate profile yet");
    choose("Twenty-plus characters of CV text here");
    await screen.findByText("cv.txt");
    service.script(JSON.stringify({ profile: {} }));
    fireEvent.click(screen.getByRole("button", { name: /Extract with AI/ }));
    expect(await screen.findByText(/The model returned an empty profile\./)).toBeDefined();
    expect(native.entities.size).toBe(0);
  });

  it("saves an added evidence item by embedding only it; Save is then disabled and reads Saved", async () => {
    await repos.profiles.put({ id: "p1", name: "Jane", evidence: [{ id: "e1", text: "Old win" }] });
    renderPage(<CvIntelligencePage />);
    await screen.findByText("Candidate Profile");
    const save = () => screen.getByRole<HTMLButtonElement>("button", { name: /^Save/ });
    expect(save().disabled).toBe(true);

    fireEvent.mouseDown(screen.getByRole("tab", { name: "Evidence (1)" }));
    fireEvent.click(present(screen.getAllByRole("button", { name: /Add evidence/ })[0]));
    const [fresh] = screen.getAllByLabelText("Evidence text");
    fireEvent.change(present(fresh), { target: { value: "  New metric win  " } });
    expect(screen.getByText("will re-embed")).toBeDefined();
    await act(async () => {
      fireEvent.click(save());
      await Promise.resolve();
    });

    await waitFor(() => {
      expect(save().textContent).toBe("Saved");
    });
    expect(save().disabled).toBe(true);
    expect(embedded).toEqual(["New metric win"]);
    expect((await repos.evidence.list()).map((e) => e.text)).toEqual(["  New metric win  "]);
  });

  it("an import and a save refresh every page's copy of the active profile at once", async () => {
    await repos.profiles.put({ id: "p-old", name: "Old Name" });
    renderPage(
      <>
        <CvIntelligencePage />
        <NewInterviewPage />
      </>,
    );
    const summary = () => screen.getByText("The active profile used to ground every answer in real evidence.");
    await waitFor(() => {
      expect(summary().parentElement?.parentElement?.textContent).toContain("Old Name");
    });
    fireEvent.click(screen.getByRole("button", { name: /Import new CV/ }));
    choose("Jane Doe — Backend Engineer at Acme, cut p95 latency by 40%.");
    await screen.findByText("cv.txt");
    service.script(JSON.stringify(extraction));
    fireEvent.click(screen.getByRole("button", { name: /Extract with AI/ }));
    await waitFor(() => {
      expect(summary().parentElement?.parentElement?.textContent).toContain("Jane Doe");
    });

    fireEvent.change(screen.getByLabelText("Full name"), { target: { value: "Jane Q. Doe" } });
    fireEvent.click(screen.getByRole("button", { name: /^Save/ }));
    await waitFor(() => {
      expect(summary().parentElement?.parentElement?.textContent).toContain("Jane Q. Doe");
    });
  });

  // The session answers from the old profile's evidence, which an import would remove.
  it.each([
    ["already running", true],
    ["started during the extraction", false],
  ])("no CV is imported while a live session is %s", async (_name, before) => {
    await repos.profiles.put({ id: "p-old", name: "Old Name", evidence: [{ id: "e-old", text: "Old win" }] });
    await repos.evidence.put(
      { id: "e-old", text: "Old win", profileId: "p-old" },
      { parentId: "p-old", searchText: "Old win", embedding: [1, 0] },
    );
    renderPage(<CvIntelligencePage />);
    fireEvent.click(await screen.findByRole("button", { name: /Import new CV/ }));
    choose("Jane Doe — Backend Engineer at Acme, cut p95 latency by 40%.");
    await screen.findByText("cv.txt");
    service.script(JSON.stringify(extraction));
    const extract = () => screen.getByRole<HTMLButtonElement>("button", { name: /Extract with AI/ });
    if (before) {
      act(() => {
        useLiveActivityStore.setState({ active: true });
      });
      expect(extract().disabled).toBe(true);
      expect(screen.getByText(CV_IMPORT_ERRORS.sessionRunning)).toBeDefined();
    } else {
      const release = native.hold("proxy_post");
      fireEvent.click(extract());
      useLiveActivityStore.setState({ active: true });
      release();
      expect(await screen.findAllByText(CV_IMPORT_ERRORS.sessionRunning)).not.toHaveLength(0);
    }
    expect((await repos.profiles.list()).map((p) => p.id)).toEqual(["p-old"]);
    expect((await repos.evidence.list("p-old")).map((e) => e.id)).toEqual(["e-old"]);
  });

  it("deleting the only profile returns to the empty state", async () => {
    await repos.profiles.put({ id: "p1", name: "Jane" });
    renderPage(<CvIntelligencePage />);
    fireEvent.click(await screen.findByRole("button", { name: /Delete CV/ }));
    expect(screen.getByText(/This permanently removes Jane — its skill map/)).toBeDefined();
    fireEvent.click(present(screen.getAllByRole("button", { name: /Delete CV/ }).at(-1)));
    expect(await screen.findByText("No candidate profile yet")).toBeDefined();
    expect(native.entities.size).toBe(0);
  });
});

describe("previewText", () => {
  it.each([
    [1200, 1200, false],
    [1201, 1200, true],
  ])("a text of %i characters shows %i and an ellipsis: %s", (length, shown, ellipsis) => {
    const out = previewText("x".repeat(length));
    expect(out.replace("…", "").length).toBe(shown);
    expect(out.endsWith("…")).toBe(ellipsis);
  });
});
