import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { repos } from "@/data/entity-repo";
import { ProfileSchema } from "@/data/schemas";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import { present, renderPage } from "@/test/render-page";
import { profileStrengths, sortWeaknesses } from "./weakness-model";
import { WeaknessShieldPage } from "./weakness-shield-page";

let native: FakeNative;
beforeEach(() => {
  ({ native } = installPageEnv());
});
afterEach(() => {
  removeBridge();
});

const value = (label: string) => screen.getByLabelText<HTMLTextAreaElement | HTMLInputElement>(label).value;

/** Chat answers held until released, so a test can act while a generation runs. */
function heldChat() {
  const releases: (() => void)[] = [];
  native.on("proxy_post", (args) => {
    const area = /WEAK AREA:\\n(\w+)/.exec(JSON.stringify(args.body))?.[1] ?? "?";
    return new Promise((resolve) => {
      releases.push(() => {
        resolve({ status: 200, body: { ok: true, content: JSON.stringify({ honestAnswer: `Honest about ${area}` }) } });
      });
    });
  });
  return releases;
}

describe("weakness helpers", () => {
  it("profileStrengths lists highlights, then the top eight skills by level, stable for ties", () => {
    const skills = ProfileSchema.parse({
      id: "p",
      skills: [
        { name: "A", level: 5 },
        { name: "B", level: 3 },
        { name: "C", level: 5 },
        ...["d", "e", "f", "g", "h", "i", "j"].map((name) => ({ name, level: 1 })),
      ],
    }).skills;
    expect(profileStrengths(["Shipped X"], skills)).toBe("Shipped X; A; C; B; d; e; f; g; h");
    expect(profileStrengths([], [])).toBe("");
  });

  it("orders by severity, then area", () => {
    const w = (id: string, area: string, severity: "low" | "med" | "high") => ({
      id,
      area,
      severity,
      honestAnswer: "",
      diplomaticAnswer: "",
      learningAnswer: "",
      bridgeAnswer: "",
      whatNotToSay: [],
      recoveryFollowup: "",
    });
    expect(
      sortWeaknesses([w("1", "Alpha", "med"), w("2", "Zed", "high"), w("3", "Go", "high"), w("4", "Aa", "low")]).map(
        (x) => x.area,
      ),
    ).toEqual(["Go", "Zed", "Alpha", "Aa"]);
  });
});

describe("WeaknessShieldPage", () => {
  it("drops a generated shield whose area was edited meanwhile, applies one that still matches", async () => {
    const releases = heldChat();
    renderPage(<WeaknessShieldPage />);
    fireEvent.click(present((await screen.findAllByRole("button", { name: /Add weak area/ }))[0]));
    fireEvent.change(screen.getByLabelText("Weak area"), { target: { value: "Kubernetes" } });
    fireEvent.click(screen.getByRole("button", { name: /Generate shield/ }));
    await waitFor(() => {
      expect(releases).toHaveLength(1);
    });
    fireEvent.change(screen.getByLabelText("Weak area"), { target: { value: "Go" } });
    present(releases[0])();
    await waitFor(() => {
      expect(screen.getByRole<HTMLButtonElement>("button", { name: /Generate shield/ }).disabled).toBe(false);
    });
    expect(value("Honest answer")).toBe("");

    fireEvent.click(screen.getByRole("button", { name: /Generate shield/ }));
    await waitFor(() => {
      expect(releases).toHaveLength(2);
    });
    present(releases[1])();
    await waitFor(() => {
      expect(value("Honest answer")).toBe("Honest about Go");
    });
    expect(value("Weak area")).toBe("Go");
  });

  it("saves a typed shield as typed and shows a failed delete and a failed save", async () => {
    renderPage(<WeaknessShieldPage />);
    fireEvent.click(present((await screen.findAllByRole("button", { name: /Add weak area/ }))[0]));
    fireEvent.change(screen.getByLabelText("Weak area"), { target: { value: " Public speaking " } });
    fireEvent.click(screen.getByRole("button", { name: "High" }));
    fireEvent.change(screen.getByLabelText("What NOT to say"), { target: { value: " never " } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    fireEvent.change(screen.getByLabelText("What NOT to say"), { target: { value: "never" } });
    fireEvent.keyDown(screen.getByLabelText("What NOT to say"), { key: "Enter" });
    fireEvent.click(screen.getByRole("button", { name: "Save weak area" }));

    const card = present(await screen.findByText(" Public speaking ", { normalizer: (t) => t })).closest(
      "[data-slot=weakness-card]",
    );
    expect(within(present(card as HTMLElement | null)).getByText("High")).toBeDefined();
    expect(await repos.weaknesses.list()).toMatchObject([
      { area: " Public speaking ", severity: "high", whatNotToSay: ["never", "never"] },
    ]);
    expect(native.calls("entity_put").at(-1)?.entity).toMatchObject({ searchText: " Public speaking " });

    native.fail("entity_delete", { code: "DB", message: "db: locked" });
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("db: locked")).toBeDefined();
    expect(await repos.weaknesses.list()).toHaveLength(1);

    native.fail("entity_put", { code: "DB", message: "db: disk full" });
    fireEvent.click(present(screen.getAllByRole("button", { name: /Add weak area/ })[0]));
    fireEvent.change(screen.getByLabelText("Weak area"), { target: { value: "Go" } });
    fireEvent.click(screen.getByRole("button", { name: "Save weak area" }));
    expect(await screen.findByText("db: disk full")).toBeDefined();
    expect(value("Weak area")).toBe("Go");
  });
});
