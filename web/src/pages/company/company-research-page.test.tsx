/// <reference types="node" />
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PROVIDER_UNREACHABLE } from "@/ai/errors";
import { useSettingsStore } from "@/stores/settings-store";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { closedLoopbackUrl } from "@/test/ai-stand-in";
import { installPageEnv } from "@/test/page-env";
import { renderPage } from "@/test/render-page";
import { redirectOpenAi } from "@/test/openai-redirect";
import type { ProxyService } from "@/test/proxy-service";
import { CompanyResearchPage } from "./company-research-page";
import { blankCompany } from "./company-record";

let native: FakeNative;
let service: ProxyService;
beforeEach(() => {
  ({ native, service } = installPageEnv());
});
afterEach(() => {
  vi.unstubAllGlobals();
  removeBridge();
});

const button = (name: string | RegExp) => screen.getByRole<HTMLButtonElement>("button", { name });
const type = (label: string, value: string) => {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
};

describe("CompanyResearchPage", () => {
  it("research merges into the form as it is on arrival, saves and selects the company", async () => {
    renderPage(<CompanyResearchPage />);
    expect(await screen.findByText("No companies yet. Add one to get started.")).toBeDefined();
    expect(button("Research").disabled).toBe(true);
    type("Company name", "  Initech ");
    type("Notes", "Makes TPS reports.");
    service.script(
      JSON.stringify({
        product: "TPS software",
        techStack: ["COBOL"],
        sources: [
          { title: "Home", url: "initech.example" },
          { title: "", url: "" },
        ],
      }),
    );
    const release = native.hold("proxy_post");
    fireEvent.click(button("Research"));
    // One busy state: nothing else runs meanwhile; edits still land in the form.
    await waitFor(() => {
      expect(button("Save company").disabled).toBe(true);
    });
    type("Notes", "Makes TPS reports. Hiring in Austin.");
    release();

    expect(await screen.findByText("TPS software")).toBeDefined();
    await screen.findByRole("button", { name: "Save changes" });
    expect(screen.getByLabelText<HTMLTextAreaElement>("Notes").value).toBe("Makes TPS reports. Hiring in Austin.");
    expect(screen.getByRole("button", { current: true }).textContent).toContain("Initech");
    expect(screen.getByRole("img", { name: "Researched" })).toBeDefined();
    expect(button("Re-run research")).toBeDefined();
    const chat = service.bodies()[0]?.messages as { content: string }[];
    expect(chat[1]?.content).toContain("Initech");
    expect(chat[1]?.content).not.toContain("  Initech ");

    const [put] = native.calls("entity_put").map((a) => a.entity as Record<string, unknown>);
    expect(put?.searchText).toBe("  Initech  Makes TPS reports. Hiring in Austin. TPS software");
    expect((put?.data as { notes: string }).notes).toBe("Makes TPS reports. Hiring in Austin.");

    // Sources open through the system opener; one without a usable address is disabled.
    fireEvent.click(button("Home"));
    expect(native.calls("launch_target")).toEqual([{ kind: "url", value: "https://initech.example" }]);
    expect(button("Source").disabled).toBe(true);
    expect(button("Open website").disabled).toBe(true);
    type("Website", "initech.example");
    fireEvent.click(button("Open website"));
    expect(native.calls("launch_target")[1]).toEqual({ kind: "url", value: "https://initech.example" });

    fireEvent.click(button(/Delete/));
    await screen.findByText("No companies yet. Add one to get started.");
    expect(screen.getByLabelText<HTMLInputElement>("Company name").value).toBe("");
    expect(screen.getByText("No research yet")).toBeDefined();
  });

  it.each([
    ["another company is selected", "Globex"],
    ["New company is clicked", "New company"],
  ])("a research result is stored under the company asked for when %s meanwhile", async (_name, next) => {
    const saved = (id: string, name: string) => ({
      id,
      kind: "company",
      parentId: null,
      data: { ...blankCompany(), id, name, notes: `${name} notes` },
    });
    native.entities.set("c-initech", saved("c-initech", "Initech"));
    native.entities.set("c-globex", saved("c-globex", "Globex"));
    renderPage(<CompanyResearchPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Initech" }));
    service.script(JSON.stringify({ product: "TPS software", techStack: ["COBOL"] }));
    const release = native.hold("proxy_post");
    fireEvent.click(button("Research"));
    await waitFor(() => {
      expect(button("Save changes").disabled).toBe(true);
    });
    fireEvent.click(button(next));
    release();

    await waitFor(() => {
      expect(screen.getByRole("img", { name: "Researched" }).closest("button")?.textContent).toContain("Initech");
    });
    const data = (id: string) => native.entities.get(id)?.data as Record<string, unknown> | undefined;
    expect(data("c-initech")).toMatchObject({
      name: "Initech",
      notes: "Initech notes",
      product: "TPS software",
      techStack: ["COBOL"],
    });
    expect(data("c-globex")).toMatchObject({ name: "Globex", product: "", techStack: [] });
    expect(native.entities.size).toBe(2);
    // The form stays on what was chosen meanwhile.
    expect(screen.getByLabelText<HTMLInputElement>("Company name").value).toBe(next === "Globex" ? "Globex" : "");
    expect(screen.queryByText("TPS software")).toBeNull();
    await waitFor(() => {
      expect(button(next === "Globex" ? "Save changes" : "Save company").disabled).toBe(next !== "Globex");
    });
  });

  it.each([
    ["save", "Save company", "entity_put", "Failed to save company."],
    ["research", "Research", "proxy_post", "Research failed. Try again."],
  ])("a failed %s shows the error's message", async (_name, action, command) => {
    renderPage(<CompanyResearchPage />);
    await screen.findByText("No companies yet. Add one to get started.");
    type("Company name", "Initech");
    native.fail(command, { code: "DB", message: "database is locked" });
    fireEvent.click(button(action));
    expect(await screen.findByText(/database is locked/)).toBeDefined();
    expect(native.entities.size).toBe(0);
  });

  it("an AI provider that cannot be reached is worded for the user, not as the bare fetch failure", async () => {
    redirectOpenAi(await closedLoopbackUrl());
    // The user's own key and no account: the page calls the provider directly.
    removeBridge();
    native = installFakeNative();
    native.secrets.set("ai.apiKey", "sk-test");
    await useSettingsStore.getState().refresh();
    renderPage(<CompanyResearchPage />);
    await screen.findByText("No companies yet. Add one to get started.");
    type("Company name", "Initech");
    fireEvent.click(button("Research"));
    expect(await screen.findByText(`OpenAI: ${PROVIDER_UNREACHABLE}`, undefined, { timeout: 10_000 })).toBeDefined();
    expect(native.entities.size).toBe(0);
  });

  it("a failed list shows the error with Retry", async () => {
    native.fail("entity_list", { code: "DB", message: "no such table: entities" });
    renderPage(<CompanyResearchPage />);
    expect(await screen.findByText("Could not load companies")).toBeDefined();
    expect(screen.getByText("no such table: entities")).toBeDefined();
    expect(button("Retry")).toBeDefined();
  });
});
