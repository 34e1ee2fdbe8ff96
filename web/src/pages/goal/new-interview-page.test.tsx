import { fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { INITIAL_SETTINGS, useSettingsStore } from "@/stores/settings-store";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { renderPage } from "@/test/render-page";
import { NewInterviewPage, readinessHints } from "./new-interview-page";

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
  useSettingsStore.setState({ ...INITIAL_SETTINGS });
});
afterEach(removeBridge);

const stored = (kind: string) =>
  [...native.entities.values()].filter((e) => e.kind === kind).map((e) => e.data as Record<string, unknown>);
const start = () => screen.getByRole<HTMLButtonElement>("button", { name: "Start live interview" });

describe("NewInterviewPage", () => {
  it("stores the pasted JD under the role, then the goal, and goes live", async () => {
    renderPage(<NewInterviewPage />, "/goal");
    expect(await screen.findByText("No resume yet")).toBeDefined();
    expect(start().disabled).toBe(true);
    expect(start().closest("[title]")?.getAttribute("title")).toBe("Name the role first");
    fireEvent.change(screen.getByLabelText("Role or title"), { target: { value: "  Staff SRE " } });
    fireEvent.change(screen.getByLabelText("Job description text"), { target: { value: "  Run Kafka at scale. " } });
    fireEvent.change(screen.getByLabelText("Company notes"), { target: { value: " Series B " } });
    expect(screen.getByText("JD set")).toBeDefined();
    fireEvent.click(start());
    await waitFor(() => {
      expect(screen.getByTestId("location").textContent).toBe("/live");
    });
    const [jd] = stored("jd");
    expect(jd).toMatchObject({
      title: "Staff SRE",
      rawText: "Run Kafka at scale.",
      source: "paste",
      companyName: "",
      extracted: null,
    });
    const jdPut = native.calls("entity_put").find((a) => (a.entity as { kind: string }).kind === "jd")?.entity as {
      searchText: string;
    };
    expect(jdPut.searchText).toBe("Run Kafka at scale.");
    expect(stored("goal")).toEqual([
      expect.objectContaining({ role: "Staff SRE", jdId: jd?.id, profileId: null, companyNotes: "Series B" }),
    ]);
  });

  it("a selected JD clears the pasted text, so no second JD is stored", async () => {
    native.entities.set("j1", {
      id: "j1",
      kind: "jd",
      data: { id: "j1", title: "", companyName: "Initech", rawText: "" },
      parentId: null,
    });
    renderPage(<NewInterviewPage />, "/goal");
    fireEvent.change(await screen.findByLabelText("Job description text"), { target: { value: "typed first" } });
    fireEvent.click(await screen.findByRole("button", { name: "Initech" }));
    expect(screen.getByText("No text captured.")).toBeDefined();
    fireEvent.change(screen.getByLabelText("Role or title"), { target: { value: "SRE" } });
    fireEvent.click(start());
    await screen.findByTestId("location");
    expect(stored("jd")).toHaveLength(1);
    expect(stored("goal")[0]).toMatchObject({ jdId: "j1" });
  });

  it("a failed save shows the message and keeps the form", async () => {
    native.fail("entity_put", { code: "DB", message: "disk I/O error" });
    renderPage(<NewInterviewPage />, "/goal");
    fireEvent.change(await screen.findByLabelText("Role or title"), { target: { value: "SRE" } });
    fireEvent.click(start());
    expect(await screen.findByText("disk I/O error")).toBeDefined();
    expect(screen.getByLabelText<HTMLInputElement>("Role or title").value).toBe("SRE");
  });

  it.each<[boolean, boolean, boolean, string[]]>([
    [
      false,
      false,
      false,
      [
        "Attach a resume for grounded answers.",
        "Paste the JD for sharper, role-specific cues.",
        "Connect an AI provider in Settings to generate live answers.",
      ],
    ],
    [true, false, true, ["Paste the JD for sharper, role-specific cues."]],
    [true, true, true, ["You are fully set up — answers will be grounded and role-specific."]],
  ])("readiness hints for resume=%s jd=%s provider=%s", (resume, jd, provider, hints) => {
    expect(readinessHints(resume, jd, provider)).toEqual(hints);
  });
});
