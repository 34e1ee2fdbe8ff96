import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useState } from "react";
import { CV_IMPORT_ERRORS, cvImportFailed, cvImportOnItsWay } from "@/cv/cv-import";
import { getActiveProfile, goalRepo, repos } from "@/data/entity-repo";
import { LiveSessionProvider } from "@/live/hooks/use-live-session";
import { LiveInterviewRoute } from "@/live/page/live-interview-page";
import { WAITING_FOR_IMPORT } from "@/live/page/live-rules";
import { useLiveActivityStore } from "@/stores/live-activity-store";
import { useSettingsStore } from "@/stores/settings-store";
import { installFakeAccount, type FakeAccount } from "@/test/fake-account";
import { holdLiveStart } from "@/test/live-start";
import { removeBridge } from "@/test/fake-bridge";
import type { FakeNative } from "@/test/fake-native";
import { installPageEnv } from "@/test/page-env";
import type { ProxyService } from "@/test/proxy-service";
import { present, renderPage } from "@/test/render-page";
import { deferred } from "@/test/timers";
import { NewInterviewPage } from "@/pages/goal/new-interview-page";
import { CvIntelligencePage } from "./cv-intelligence-page";
import { previewText } from "./cv-import-card";
import { SAVE_WAITS_FOR_IMPORT } from "./profile-editor";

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
  useLiveActivityStore.setState({ active: false, session: false, starting: false, cvImports: 0 });
  removeBridge();
});

const IMPORT_NOTE = "Creates a new active profile and embeds every evidence item for retrieval.";

/** The active profile with one indexed evidence item. */
async function oldProfile() {
  await repos.profiles.put({
    id: "p-old",
    name: "Old Name",
    isActive: true,
    evidence: [{ id: "e-old", text: "Old win" }],
  });
  await repos.evidence.put(
    { id: "e-old", text: "Old win", profileId: "p-old" },
    { parentId: "p-old", searchText: "Old win", embedding: [1, 0] },
  );
}

/** Every later embedding request is recorded at once and answered when the returned function is called. */
function holdEmbeddings(): () => void {
  const gate = deferred();
  service.embed = (texts) => {
    embedded.push(...texts);
    return gate.promise.then(() => texts.map(() => [1, 0]));
  };
  return gate.resolve;
}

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

  // The session answers from the old profile's evidence, which an import would remove; once it
  // has ended, its refusal goes too.
  it.each(["already running", "started during the extraction", "started during the embeddings"])(
    "no CV is imported while a live session is %s",
    async (when) => {
      await oldProfile();
      renderPage(<CvIntelligencePage />);
      fireEvent.click(await screen.findByRole("button", { name: /Import new CV/ }));
      choose("Jane Doe — Backend Engineer at Acme, cut p95 latency by 40%.");
      await screen.findByText("cv.txt");
      service.script(JSON.stringify(extraction));
      const extract = () => screen.getByRole<HTMLButtonElement>("button", { name: /Extract with AI/ });
      const session = (active: boolean) => {
        act(() => {
          useLiveActivityStore.setState({ active });
        });
      };
      if (when === "already running") {
        session(true);
        expect(extract().disabled).toBe(true);
        expect(screen.getByText(CV_IMPORT_ERRORS.sessionRunning)).toBeDefined();
      } else {
        const release = when === "started during the extraction" ? native.hold("proxy_post") : holdEmbeddings();
        fireEvent.click(extract());
        if (when === "started during the embeddings") {
          await waitFor(() => {
            expect(embedded).toEqual(["Cut p95 latency by 40%"]);
          });
        }
        session(true);
        release();
        // The note under the button and the refusal in red.
        await waitFor(() => {
          expect(screen.getAllByText(CV_IMPORT_ERRORS.sessionRunning)).toHaveLength(2);
        });
      }
      expect((await repos.profiles.list()).map((p) => p.id)).toEqual(["p-old"]);
      expect((await repos.evidence.list("p-old")).map((e) => e.id)).toEqual(["e-old"]);
      expect(await repos.cvs.list()).toEqual([]);

      session(false);
      expect(screen.queryByText(CV_IMPORT_ERRORS.sessionRunning)).toBeNull();
      expect(screen.getByText(IMPORT_NOTE)).toBeDefined();
      expect(extract().disabled).toBe(false);
    },
  );

  // The first import's end replaces the card that showed the second file: the dialog closes,
  // or the empty page gives way to the first profile's.
  it.each(["in the import dialog", "before the first profile"])(
    "a second CV chosen during an import (%s) waits for its own Extract once the first is done",
    async (where) => {
      if (where === "in the import dialog") await oldProfile();
      renderPage(<CvIntelligencePage />);
      if (where === "in the import dialog")
        fireEvent.click(await screen.findByRole("button", { name: /Import new CV/ }));
      else await screen.findByText("No candidate profile yet");
      choose("Jane Doe — Backend Engineer at Acme, cut p95 latency by 40%.");
      await screen.findByText("cv.txt");
      service.script(JSON.stringify(extraction));
      const release = holdEmbeddings();
      const extract = () => screen.getByRole<HTMLButtonElement>("button", { name: /Extract with AI/ });
      fireEvent.click(extract());
      await waitFor(() => {
        expect(embedded).toEqual(["Cut p95 latency by 40%"]);
      });
      choose("John Roe — Platform Engineer at Initech, ran the Kafka migration.", "other-cv.txt");
      await screen.findByText("other-cv.txt");
      // Its Extract waits for the import on its way, which is shown beside it.
      expect(extract().disabled).toBe(true);
      expect(screen.getByText(cvImportOnItsWay("cv.txt"))).toBeDefined();

      release();
      await waitFor(async () => {
        expect((await getActiveProfile())?.name).toBe("Jane Doe");
      });
      await waitFor(() => {
        expect(screen.queryByText(cvImportOnItsWay("cv.txt"))).toBeNull();
      });
      expect(screen.getByText("other-cv.txt")).toBeDefined();
      expect(screen.queryByText("cv.txt")).toBeNull();
      expect(extract().disabled).toBe(false);

      service.script(JSON.stringify({ ...extraction, profile: { name: "John Roe" } }));
      fireEvent.click(extract());
      await waitFor(async () => {
        expect((await getActiveProfile())?.name).toBe("John Roe");
      });
      expect((await repos.cvs.list()).map((cv) => cv.fileName).sort()).toEqual(["cv.txt", "other-cv.txt"]);
    },
  );

  // The first import's failure (here an empty extraction) concerns a file no longer shown: it is
  // shown by that file's name above the second one, which keeps its own Extract.
  it("a second CV chosen during an import that then fails shows the failure with the first file's name", async () => {
    await oldProfile();
    renderPage(<CvIntelligencePage />);
    fireEvent.click(await screen.findByRole("button", { name: /Import new CV/ }));
    choose("Jane Doe — Backend Engineer at Acme, cut p95 latency by 40%.");
    await screen.findByText("cv.txt");
    const release = native.hold("proxy_post");
    service.script(JSON.stringify({ profile: {} }));
    const extract = () => screen.getByRole<HTMLButtonElement>("button", { name: /Extract with AI/ });
    fireEvent.click(extract());
    await waitFor(() => {
      expect(native.calls("proxy_post")).toHaveLength(1);
    });
    choose("John Roe — Platform Engineer at Initech, ran the Kafka migration.", "other-cv.txt");
    await screen.findByText("other-cv.txt");
    expect(screen.getByText(cvImportOnItsWay("cv.txt"))).toBeDefined();

    release();
    expect(await screen.findByText(cvImportFailed("cv.txt", CV_IMPORT_ERRORS.emptyProfile))).toBeDefined();
    expect(screen.queryByText(cvImportOnItsWay("cv.txt"))).toBeNull();
    expect((await repos.profiles.list()).map((p) => p.id)).toEqual(["p-old"]);
    // The second file is still the one shown, ready for its own Extract, with no failure of its own.
    expect([screen.getByText("other-cv.txt"), extract().disabled]).toEqual([expect.anything(), false]);
    expect(screen.getByText(IMPORT_NOTE)).toBeDefined();
    expect(screen.queryByText(CV_IMPORT_ERRORS.emptyProfile)).toBeNull();

    // Its Extract starts anew: the earlier failure goes.
    service.script(JSON.stringify({ ...extraction, profile: { name: "John Roe" } }));
    fireEvent.click(extract());
    await waitFor(async () => {
      expect((await getActiveProfile())?.name).toBe("John Roe");
    });
    expect(screen.queryByText(cvImportFailed("cv.txt", CV_IMPORT_ERRORS.emptyProfile))).toBeNull();
  });

  it("Cancel import ends an import whose request waits, with nothing stored and the file kept for another try", async () => {
    await oldProfile();
    renderPage(<CvIntelligencePage />);
    fireEvent.click(await screen.findByRole("button", { name: /Import new CV/ }));
    choose("Jane Doe — Backend Engineer at Acme, cut p95 latency by 40%.");
    await screen.findByText("cv.txt");
    const release = native.hold("proxy_post");
    const extract = () => screen.getByRole<HTMLButtonElement>("button", { name: /Extract with AI|Extracting/ });
    fireEvent.click(extract());
    await waitFor(() => {
      expect(native.calls("proxy_post")).toHaveLength(1);
    });
    expect(extract().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Cancel import" }));
    await waitFor(() => {
      expect(extract().textContent).toContain("Extract with AI");
    });
    expect([extract().disabled, screen.queryByRole("button", { name: "Cancel import" })]).toEqual([false, null]);
    expect(screen.getByText(IMPORT_NOTE)).toBeDefined();
    expect(screen.getByText("cv.txt")).toBeDefined();
    service.script(JSON.stringify(extraction));
    release();
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 20));
    });
    expect((await repos.profiles.list()).map((p) => p.id)).toEqual(["p-old"]);
    expect(await repos.cvs.list()).toEqual([]);
  });

  it("Save is held while a CV import is on its way, which makes its own profile the active one", async () => {
    await oldProfile();
    renderPage(<CvIntelligencePage />);
    await screen.findByText("Candidate Profile");
    fireEvent.change(screen.getByLabelText("Full name"), { target: { value: "Old Name, edited" } });
    const save = () => screen.getByRole<HTMLButtonElement>("button", { name: /^Save/ });
    expect(save().disabled).toBe(false);
    let done: () => void = () => undefined;
    act(() => {
      done = useLiveActivityStore.getState().beginCvImport("cv.txt");
    });
    expect([save().disabled, screen.queryByText(SAVE_WAITS_FOR_IMPORT) !== null]).toEqual([true, true]);
    act(() => {
      done();
    });
    expect([save().disabled, screen.queryByText(SAVE_WAITS_FOR_IMPORT)]).toEqual([false, null]);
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

describe("the CV page beside the live page", () => {
  let account: FakeAccount;

  beforeEach(async () => {
    account = installFakeAccount(native);
    native.on("audio_start", () => null);
    native.on("audio_stop", () => null);
    useSettingsStore.setState({ sttRealtime: false });
    await oldProfile();
  });

  const startButton = () => screen.getByTestId<HTMLButtonElement>("live-start");
  const extract = () => screen.getByRole<HTMLButtonElement>("button", { name: /Extract with AI/ });

  /** Both pages, the live one with consent given and a language chosen. */
  async function renderBoth() {
    renderPage(
      <LiveSessionProvider>
        <CvIntelligencePage />
        <LiveInterviewRoute />
      </LiveSessionProvider>,
    );
    fireEvent.click(within(await screen.findByTestId("consent-card")).getByRole("checkbox"));
    fireEvent.change(screen.getByLabelText(/Interview language/), { target: { value: "en" } });
    await waitFor(() => {
      expect(screen.getByLabelText<HTMLSelectElement>("CV / profile").value).toBe("p-old");
    });
    expect([startButton().textContent, startButton().disabled]).toEqual(["Start listening", false]);
  }

  // With the import dialog open, the rest of the window is hidden from the accessibility tree.
  async function stopSession() {
    fireEvent.click(within(screen.getByTestId("live-status-bar")).getByRole("button", { name: "Stop", hidden: true }));
    await screen.findByTestId("consent-card");
  }

  async function previewCv() {
    fireEvent.click(await screen.findByRole("button", { name: /Import new CV/ }));
    choose("Jane Doe — Backend Engineer at Acme, cut p95 latency by 40%.");
    await screen.findByText("cv.txt");
    service.script(JSON.stringify(extraction));
  }

  it("Start waits for a CV import on its way, then starts on the new profile with its evidence", async () => {
    await renderBoth();
    await previewCv();
    const release = holdEmbeddings();
    fireEvent.click(extract());
    await waitFor(() => {
      expect(embedded).toEqual(["Cut p95 latency by 40%"]);
    });
    expect([startButton().textContent, startButton().disabled]).toEqual([WAITING_FOR_IMPORT, true]);

    release();
    await waitFor(() => {
      expect([startButton().textContent, startButton().disabled]).toEqual(["Start listening", false]);
    });
    const imported = present(await getActiveProfile());
    expect(imported.name).toBe("Jane Doe");
    await waitFor(() => {
      expect(screen.getByLabelText<HTMLSelectElement>("CV / profile").value).toBe(imported.id);
    });
    fireEvent.click(startButton());
    await screen.findByTestId("live-status-bar");
    expect((await goalRepo.list())[0]?.profileId).toBe(imported.id);
    expect((await repos.evidence.list(imported.id)).map((e) => e.text)).toEqual(["Cut p95 latency by 40%"]);
    await stopSession();
  });

  it("no CV is imported while the live page's Start verifies the account or prepares the context", async () => {
    native.secrets.set("account.refresh", "r-1");
    const { mint, prompt } = holdLiveStart(native, account);
    await renderBoth();
    fireEvent.click(startButton());
    await waitFor(() => {
      expect(startButton().textContent).toBe("Verifying your session…");
    });
    await previewCv();
    const refused = () => [extract().disabled, screen.queryByText(CV_IMPORT_ERRORS.sessionRunning) !== null];
    expect(refused()).toEqual([true, true]);
    await act(async () => {
      mint.resolve();
      await Promise.resolve();
    });
    await waitFor(() => {
      expect(startButton().textContent).toBe("Preparing CV & role…");
    });
    expect(refused()).toEqual([true, true]);
    prompt.resolve();
    await screen.findByTestId("live-status-bar");
    expect(refused()).toEqual([true, true]);
    expect(service.bodies()).toEqual([]);
    expect((await repos.profiles.list()).map((p) => p.id)).toEqual(["p-old"]);
    await stopSession();
  });

  it("the live page offers the Cancel of an import started on the CV page; it frees the upload and Start", async () => {
    await renderBoth();
    await previewCv();
    const release = native.hold("proxy_post");
    fireEvent.click(extract());
    await waitFor(() => {
      expect([startButton().textContent, startButton().disabled]).toEqual([WAITING_FOR_IMPORT, true]);
    });
    // Behind the open import dialog, hidden from the accessibility tree: one Cancel there, one here.
    const cancels = screen.getAllByRole("button", { name: "Cancel import", hidden: true });
    expect(cancels).toHaveLength(2);
    const onLivePage = present(cancels.find((b) => b.closest("[data-slot=cv-import-card]") === null));
    fireEvent.click(onLivePage);
    await waitFor(() => {
      expect([startButton().textContent, startButton().disabled]).toEqual(["Start listening", false]);
    });
    expect(screen.getByTitle<HTMLButtonElement>("Upload a CV (PDF, DOCX, TXT, MD)").disabled).toBe(false);
    expect(screen.queryAllByRole("button", { name: "Cancel import", hidden: true })).toEqual([]);
    release();
    expect((await repos.profiles.list()).map((p) => p.id)).toEqual(["p-old"]);
  });

  it("one CV import at a time: the CV page opened again shows the one on its way and refuses a second, as the live page does", async () => {
    // The CV page can be left and opened again while the live page stays.
    function Pages() {
      const [cvShown, setCvShown] = useState(true);
      return (
        <LiveSessionProvider>
          <button
            type="button"
            onClick={() => {
              setCvShown((shown) => !shown);
            }}
          >
            CV page
          </button>
          {cvShown && <CvIntelligencePage />}
          <LiveInterviewRoute />
        </LiveSessionProvider>
      );
    }
    renderPage(<Pages />);
    await screen.findByTestId("consent-card");
    const upload = () => screen.getByTitle<HTMLButtonElement>("Upload a CV (PDF, DOCX, TXT, MD)");
    const onItsWay = cvImportOnItsWay("cv.txt");
    await previewCv();
    const release = holdEmbeddings();
    fireEvent.click(extract());
    await waitFor(() => {
      expect(embedded).toEqual(["Cut p95 latency by 40%"]);
    });
    // Behind the open import dialog, hidden from the accessibility tree.
    expect([upload().disabled, screen.getAllByText(onItsWay).length]).toEqual([true, 1]);

    fireEvent.click(screen.getByRole("button", { name: "CV page", hidden: true }));
    fireEvent.click(screen.getByRole("button", { name: "CV page" }));
    expect((await screen.findAllByText(onItsWay)).length).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: /Import new CV/ }));
    choose("John Roe — Platform Engineer at Initech, ran the Kafka migration.", "other-cv.txt");
    await screen.findByText("other-cv.txt");
    expect(extract().disabled).toBe(true);
    expect(screen.getByText(CV_IMPORT_ERRORS.importRunning)).toBeDefined();

    release();
    await waitFor(() => {
      expect(screen.queryByText(onItsWay)).toBeNull();
    });
    expect([extract().disabled, upload().disabled]).toEqual([false, false]);
    const profiles = await repos.profiles.list();
    expect(profiles.filter((p) => p.isActive).map((p) => p.name)).toEqual(["Jane Doe"]);
    expect(profiles).toHaveLength(2);
  });
});
