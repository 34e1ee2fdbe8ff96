import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import { renderPage } from "@/test/render-page";
import type { ProxyService } from "@/test/proxy-service";
import { DrillCardsPage } from "./drill-cards-page";
import { repos } from "@/data/entity-repo";
import { pressOutsideDialog } from "@/test/dialogs";

let native: FakeNative;
let service: ProxyService;
beforeEach(() => {
  ({ native, service } = installPageEnv());
});
afterEach(removeBridge);

const deck = JSON.stringify({
  cards: [
    {
      topic: "",
      question: "What is a JVM safepoint?",
      shortAnswer: "A pause point.",
      deepAnswer: "GC stops threads there.",
      confidence: 0.8,
    },
    { topic: "Docker", question: "Image vs container?", shortAnswer: "Template vs instance." },
  ],
});
const tile = (label: string) => screen.getByText(label, { selector: "div" }).previousElementSibling?.textContent;
const puts = () => native.calls("entity_put").map((a) => a.entity as Record<string, unknown>);

async function generate(answer: string, topics?: string) {
  fireEvent.click(await screen.findByRole("button", { name: "Generate deck" }));
  const dialog = await screen.findByRole("dialog");
  if (topics !== undefined) fireEvent.change(within(dialog).getByLabelText("Topics"), { target: { value: topics } });
  // Scripted twice: a refused JSON-mode call is asked once more as a plain call.
  service.script(answer, answer);
  fireEvent.click(within(dialog).getByRole("button", { name: "Generate cards" }));
  return dialog;
}

describe("DrillCardsPage", () => {
  it("generates a deck, reviews it and grades, and the counts follow", async () => {
    renderPage(<DrillCardsPage />);
    expect(await screen.findByText("No drill cards yet")).toBeDefined();
    await generate(deck, "Java & JVM internals\n  \nDocker");
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).toBeNull();
    });
    await screen.findByText("What is a JVM safepoint?");
    expect(tile("New")).toBe("2");
    expect(tile("Due today")).toBe("2");

    const stored = puts();
    expect(stored.map((e) => (e.data as { topic: string }).topic)).toEqual(["Java & JVM internals", "Docker"]);
    expect(stored[0]?.searchText).toBe(
      "Java & JVM internals\nWhat is a JVM safepoint?\nA pause point.\nGC stops threads there.",
    );
    expect(stored[0]?.embedding).toEqual([1, 0, 0]);

    fireEvent.click(screen.getByRole("button", { name: "Review (2 due)" }));
    expect(screen.getByText("Card 1 / 2")).toBeDefined();
    fireEvent.click(screen.getByRole("button", { name: "Reveal answer" }));
    expect(screen.getByText("Going deeper")).toBeDefined();
    expect(screen.queryByText("Common mistake")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /^Good/ }));
    await screen.findByText("Card 2 / 2");
    const graded = puts()[2];
    expect((graded?.data as { sr: { status: string; intervalDays: number } }).sr).toMatchObject({
      status: "learning",
      intervalDays: 1,
    });
    expect(graded?.searchText).toBe(stored[0]?.searchText);
    expect(graded && "embedding" in graded).toBe(false);

    native.fail("entity_put", { code: "DB", message: "disk full" });
    fireEvent.click(screen.getByRole("button", { name: "Reveal answer" }));
    fireEvent.click(screen.getByRole("button", { name: /^Easy/ }));
    expect(await screen.findByText("Could not save your grade. Try again.")).toBeDefined();
    expect(screen.getByText("Card 2 / 2")).toBeDefined();

    fireEvent.click(screen.getByRole("button", { name: "End session" }));
    await waitFor(() => {
      expect(tile("Learning")).toBe("1");
    });
    expect(tile("New")).toBe("1");
    expect(tile("Due today")).toBe("1");
    // The learning card is due tomorrow: the status filter leaves nothing to review.
    fireEvent.click(screen.getByText("Learning", { selector: "div" }).closest("button") as HTMLElement);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Review (none due)" }).disabled).toBe(true);
  });

  it.each([
    ["no cards", '{"cards":[]}', "The model returned no cards. Try more specific topics."],
    ["a refusal", { status: 400, body: { error: "topic list refused" } }, "Proxy: topic list refused"],
  ])("a generation with %s shows the reason and stores nothing", async (_name, answer, message) => {
    renderPage(<DrillCardsPage />);
    const dialog = await generate(answer as string);
    expect(await within(dialog).findByText(new RegExp(message.replace(/[.?]/g, "\\$&")))).toBeDefined();
    expect(puts()).toHaveLength(0);
  });

  it("an empty topic list disables generation", async () => {
    renderPage(<DrillCardsPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Generate deck" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("9 topics")).toBeDefined();
    fireEvent.change(within(dialog).getByLabelText("Topics"), { target: { value: " \n " } });
    expect(within(dialog).getByText("0 topics")).toBeDefined();
    expect(within(dialog).getByRole<HTMLButtonElement>("button", { name: "Generate cards" }).disabled).toBe(true);
  });

  it("the generator keeps its topics and JD choice across a review session", async () => {
    await repos.jds.put({ id: "j1", title: "Staff SRE", companyName: "Acme" });
    await repos.flashcards.put({
      id: "f1",
      topic: "Go",
      question: "What is a goroutine?",
      shortAnswer: "A green thread.",
    });
    renderPage(<DrillCardsPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Generate deck" }));
    let dialog = await screen.findByRole("dialog");
    fireEvent.change(within(dialog).getByLabelText("Topics"), { target: { value: "Go\nKafka" } });
    const jd = within(dialog).getByLabelText<HTMLSelectElement>("Tailor to a job description (optional)");
    await within(dialog).findByRole("option", { name: "Staff SRE · Acme" });
    fireEvent.change(jd, { target: { value: "j1" } });
    await pressOutsideDialog();
    await waitFor(() => {
      expect(screen.queryByRole("dialog")).toBeNull();
    });

    fireEvent.click(await screen.findByRole("button", { name: "Review (1 due)" }));
    fireEvent.click(await screen.findByRole("button", { name: "End session" }));
    fireEvent.click(await screen.findByRole("button", { name: "Generate deck" }));
    dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByLabelText<HTMLTextAreaElement>("Topics").value).toBe("Go\nKafka");
    expect(within(dialog).getByText("2 topics")).toBeDefined();
    await within(dialog).findByRole("option", { name: "Staff SRE · Acme" });
    expect(within(dialog).getByLabelText<HTMLSelectElement>("Tailor to a job description (optional)").value).toBe("j1");
  });
});
