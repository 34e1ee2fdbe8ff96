import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { repos } from "@/data/entity-repo";
import { refreshActiveProfile } from "@/data/query-keys";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { pressOutsideDialog } from "@/test/dialogs";
import { installPageEnv } from "@/test/page-env";
import type { ProxyService } from "@/test/proxy-service";
import { present, renderPage } from "@/test/render-page";
import { StoryBankPage } from "./story-bank-page";

let native: FakeNative;
let service: ProxyService;
beforeEach(() => {
  ({ native, service } = installPageEnv());
});
afterEach(() => {
  removeBridge();
});

const field = (label: string) => screen.getByLabelText<HTMLInputElement | HTMLTextAreaElement>(label);

describe("StoryBankPage", () => {
  it("drafts a story into the editor, keeping a typed field, and saves it under the active profile", async () => {
    await repos.profiles.put({ id: "p1", name: "Jane" });
    renderPage(<StoryBankPage />);
    fireEvent.click(present((await screen.findAllByRole("button", { name: /New story/ }))[0]));
    expect(screen.getByText("New STAR story")).toBeDefined();
    expect(field("Profile / CV").value).toBe("p1");
    fireEvent.change(field("Measurable impact"), { target: { value: "p95 820ms → 490ms" } });
    const draft = screen.getByRole<HTMLButtonElement>("button", { name: /Draft into editor/ });
    fireEvent.change(field("Seed"), { target: { value: " 7 chars " } });
    expect(draft.disabled).toBe(true);
    fireEvent.change(field("Seed"), { target: { value: "Checkout was slow; I added caching." } });
    service.script(
      JSON.stringify({
        title: "Cut checkout latency",
        category: "performance",
        measurableImpact: "",
        technologies: ["Redis", "Java"],
        versions: { s60: "One minute." },
      }),
    );
    fireEvent.click(draft);

    await waitFor(() => {
      expect(field("Title").value).toBe("Cut checkout latency");
    });
    expect(field("Measurable impact").value).toBe("p95 820ms → 490ms");
    expect(field("Technologies").value).toBe("Redis, Java");
    expect(native.calls("entity_put")).toHaveLength(1); // only the profile: nothing stored yet

    fireEvent.click(screen.getByRole("button", { name: "Create story" }));
    const card = present(
      (await screen.findByText("Cut checkout latency")).closest<HTMLElement>("[data-slot=story-card]"),
    );
    expect(within(card).getByText("Performance / scale")).toBeDefined();
    expect(within(card).getByText("One minute.")).toBeDefined();
    const put = native.calls("entity_put").at(-1)?.entity as Record<string, unknown>;
    expect([put.parentId, put.searchText]).toEqual(["p1", "Cut checkout latency"]);
  });

  it.each([
    [
      "Cancel",
      () => {
        fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
        return Promise.resolve();
      },
    ],
    ["a press outside", pressOutsideDialog],
  ])("a draft still pending when the editor closes (%s) never reaches the next story opened", async (_name, close) => {
    await repos.stories.put({ id: "s1", title: "First story", situation: "First situation" });
    await repos.stories.put({ id: "s2", title: "Second story", situation: "Second situation" });
    renderPage(<StoryBankPage />);
    const edit = async (title: string) => {
      const card = present((await screen.findByText(title)).closest<HTMLElement>("[data-slot=story-card]"));
      fireEvent.click(within(card).getByRole("button", { name: /Edit/ }));
    };
    await edit("First story");
    fireEvent.change(field("Seed"), { target: { value: "Checkout was slow; I added caching." } });
    service.script(JSON.stringify({ title: "Drafted title", situation: "Drafted situation", versions: {} }));
    const release = native.hold("proxy_post");
    fireEvent.click(screen.getByRole("button", { name: /Draft into editor/ }));
    await screen.findByText(/Drafting…/);
    await close();
    await waitFor(() => {
      expect(screen.queryByText("Edit story")).toBeNull();
    });
    await edit("Second story");
    release();

    // The reply and its parsing settle in promise steps, all before the next task.
    await act(() => new Promise<void>((r) => setTimeout(r, 0)));
    expect(service.bodies()).toHaveLength(1);
    expect(field("Title").value).toBe("Second story");
    expect(field("Situation").value).toBe("Second situation");
    expect(screen.getByRole<HTMLButtonElement>("button", { name: /Draft into editor/ }).textContent).not.toContain(
      "Drafting",
    );
  });

  it("the editor's profile list follows a write of the active profile at once", async () => {
    await repos.profiles.put({ id: "p1", name: "Jane" });
    const { client } = renderPage(<StoryBankPage />);
    fireEvent.click(present((await screen.findAllByRole("button", { name: /New story/ }))[0]));
    const options = () => [...(field("Profile / CV") as unknown as HTMLSelectElement).options].map((o) => o.text);
    await waitFor(() => {
      expect(options()).toEqual(["Jane · active"]);
    });
    // As a CV import elsewhere stores it, then tells the readers of the active profile.
    await repos.profiles.put({ id: "p1", name: "Jane", isActive: false });
    await repos.profiles.put({ id: "p2", name: "Bob", isActive: true });
    await act(() => refreshActiveProfile(client));
    await waitFor(() => {
      expect(options().sort()).toEqual(["Bob · active", "Jane"]);
    });
  });

  it("filters by category, with Project always offered", async () => {
    await repos.stories.put({ id: "s1", title: "Odd one", category: "incident_review-2" });
    renderPage(<StoryBankPage />);
    const card = present((await screen.findByText("Odd one")).closest<HTMLElement>("[data-slot=story-card]"));
    expect(within(card).getByText("Incident Review 2")).toBeDefined();
    const filter = screen.getByLabelText<HTMLSelectElement>("Category filter");
    expect([...filter.options].map((o) => o.text)).toEqual(["All categories", "Project"]);
    fireEvent.change(filter, { target: { value: "project" } });
    expect(screen.getByText('No "Project" stories')).toBeDefined();
    fireEvent.click(screen.getByRole("button", { name: "Show all" }));
    expect(screen.getByText("Odd one")).toBeDefined();
  });

  it("a failed delete shows its error in the dialog; clearing the title disables saving", async () => {
    await repos.stories.put({ id: "s1", title: "Keep me" });
    renderPage(<StoryBankPage />);
    fireEvent.click(await screen.findByRole("button", { name: /Delete/ }));
    expect(
      screen.getByText("“Keep me” will be permanently removed from your story bank. This cannot be undone."),
    ).toBeDefined();
    native.fail("entity_delete", { code: "DB", message: "db: locked" });
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("db: locked")).toBeDefined();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));

    fireEvent.click(screen.getByRole("button", { name: /Edit/ }));
    fireEvent.change(field("Title"), { target: { value: "  " } });
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Save changes" }).disabled).toBe(true);
  });
});
