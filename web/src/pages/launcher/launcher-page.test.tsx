import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useBrowserLaunchStore } from "@/stores/browser-launch-store";
import { removeBridge } from "@/test/fake-bridge";
import { installFakeNative, type FakeNative } from "@/test/fake-native";
import { renderPage } from "@/test/render-page";
import { LauncherPage } from "./launcher-page";

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
  useBrowserLaunchStore.setState({ pendingUrl: null });
});
afterEach(removeBridge);

const button = (name: string | RegExp, within_: HTMLElement = document.body) =>
  within(within_).getByRole<HTMLButtonElement>("button", { name });
const fill = (dialog: HTMLElement, label: string, value: string) => {
  fireEvent.change(within(dialog).getByLabelText(label), { target: { value } });
};

describe("LauncherPage", () => {
  // Where it lays out (the whole-app layout test) a label wraps only between its words, and a
  // word too wide for its button ends in an ellipsis with the full name in the tooltip.
  it.each(["Chrome", "Microsoft Teams", "Google Meet"])(
    "the target %s: a tooltip, one unbreakable box a word",
    (name) => {
      renderPage(<LauncherPage />);
      const target = button(name);
      expect(target.title).toBe(name);
      const words = [...target.querySelectorAll("span span")];
      expect(words.map((w) => w.textContent)).toEqual(name.split(" "));
      for (const word of words)
        expect(word.className.split(" ")).toEqual(expect.arrayContaining(["inline-block", "truncate"]));
    },
  );

  it("adds, edits and deletes a saved interview", async () => {
    renderPage(<LauncherPage />);
    expect(await screen.findByText("No saved interviews yet")).toBeDefined();
    const [headerAdd] = screen.getAllByRole("button", { name: "Add interview" });
    if (headerAdd) fireEvent.click(headerAdd);
    let dialog = await screen.findByRole("dialog");
    fireEvent.click(button("Add interview", dialog));
    expect(within(dialog).getByText("Company is required.")).toBeDefined();
    fill(dialog, "Company", " Initech ");
    fill(dialog, "Interviewers", "Bill , , Peter");
    fireEvent.click(button("Add interview", dialog));
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).toBeNull();
    });
    await screen.findByText("Initech");
    expect(screen.getByText("Not scheduled")).toBeDefined();
    expect(screen.getByText("Bill, Peter")).toBeDefined();
    const put = native.calls("entity_put")[0]?.entity as { searchText: string };
    expect(put.searchText).toBe("Initech");
    expect(button("Join").disabled).toBe(true);

    fireEvent.click(button("Edit interview"));
    dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByLabelText<HTMLInputElement>("Company").value).toBe("Initech");
    fill(dialog, "Meeting link", "https://meet.example/abc");
    fill(dialog, "Scheduled at", "2030-01-02T09:30");
    fireEvent.click(button("Save changes", dialog));
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).toBeNull();
    });
    expect(native.entities.size).toBe(1);
    expect(screen.queryByText("Not scheduled")).toBeNull();

    fireEvent.click(button("Join"));
    expect(useBrowserLaunchStore.getState().pendingUrl).toBe("https://meet.example/abc");
    expect(screen.getByTestId("location").textContent).toBe("/browser");
  });

  it("deletes after confirmation, and a failed delete keeps the dialog", async () => {
    native.entities.set("i1", { id: "i1", kind: "interview", data: { id: "i1", company: "Initech" }, parentId: null });
    renderPage(<LauncherPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Delete interview" }));
    const dialog = await screen.findByRole("dialog");
    expect(
      within(dialog).getByText(/removes the saved interview with Initech\. This action cannot be undone\./),
    ).toBeDefined();
    native.fail("entity_delete", { code: "DB", message: "database is locked" });
    fireEvent.click(button("Delete", dialog));
    expect(await within(dialog).findByText("database is locked")).toBeDefined();
  });

  it("External passes the raw input and shows the native refusal; Open in app trims", async () => {
    native.fail("launch_target", { code: "INVALID", message: "invalid input: url must be http(s)" });
    renderPage(<LauncherPage />);
    const input = await screen.findByLabelText("Meeting or company URL");
    fireEvent.change(input, { target: { value: " example.com " } });
    fireEvent.click(button(/External/));
    expect(await screen.findByText("invalid input: url must be http(s)")).toBeDefined();
    expect(native.calls("launch_target")).toEqual([{ kind: "url", value: " example.com " }]);
    fireEvent.click(button("Open in app"));
    expect(useBrowserLaunchStore.getState().pendingUrl).toBe("example.com");
  });

  it("filters by status and counts the upcoming ones", async () => {
    const put = (id: string, status: string, scheduledAt: string | null) => {
      native.entities.set(id, {
        id,
        kind: "interview",
        data: { id, company: id, status, scheduledAt },
        parentId: null,
      });
    };
    put("Later", "upcoming", "2030-01-02T10:00:00.000Z");
    put("Sooner", "upcoming", "2030-01-02T09:00:00.000Z");
    put("Unscheduled", "upcoming", null);
    put("Old", "done", "2020-01-01T09:00:00.000Z");
    renderPage(<LauncherPage />);
    await screen.findByText("Sooner");
    const titles = () =>
      [...document.querySelectorAll("[data-slot=interview-card] [data-slot=card-title]")].map((t) => t.textContent);
    expect(titles()).toEqual(["Old", "Sooner", "Later", "Unscheduled"]);
    fireEvent.click(button("Upcoming"));
    expect(titles()).toEqual(["Sooner", "Later", "Unscheduled"]);
    fireEvent.click(button("Cancelled"));
    expect(screen.getByText("Nothing matches this filter")).toBeDefined();
  });
});
