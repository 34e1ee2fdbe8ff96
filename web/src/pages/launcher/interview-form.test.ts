import { afterEach, describe, expect, it } from "vitest";
import { InterviewSchema } from "@/data/schemas";
import {
  EMPTY_INTERVIEW_FORM,
  formToInterview,
  fromLocalInput,
  interviewToForm,
  sortInterviews,
  toLocalInput,
  type InterviewForm,
} from "./interview-form";

const zone = process.env.TZ;
afterEach(() => {
  process.env.TZ = zone;
});

describe("form to record", () => {
  const form = (over: Partial<InterviewForm>): InterviewForm => ({ ...EMPTY_INTERVIEW_FORM, company: "Acme", ...over });

  it.each<[string, Partial<InterviewForm>, Record<string, unknown>]>([
    [
      "stray commas and spaces in lists",
      { interviewers: "  Jane Smith ,, Alex Chen , ", reminders: ",Re-read JD," },
      { interviewers: ["Jane Smith", "Alex Chen"], reminders: ["Re-read JD"] },
    ],
    ["an emptied schedule", { scheduledAt: "" }, { scheduledAt: null }],
    ["an unreadable schedule", { scheduledAt: "2025-02-31T10:00" }, { scheduledAt: null }],
    [
      "texts trimmed, choices copied",
      {
        company: "  Acme ",
        role: " SRE ",
        meetingLink: " https://zoom.us/j/1 ",
        notes: " n ",
        targetSalary: " $1 ",
        stage: "panel",
        meetingPlatform: "zoom",
        status: "done",
      },
      {
        company: "Acme",
        role: "SRE",
        meetingLink: "https://zoom.us/j/1",
        notes: "n",
        targetSalary: "$1",
        stage: "panel",
        meetingPlatform: "zoom",
        status: "done",
      },
    ],
  ])("%s", (_name, over, expected) => {
    const record = formToInterview(form(over), null);
    expect(record).toMatchObject(expected);
    expect(InterviewSchema.parse(record)).toEqual(record);
  });

  it("an edited record keeps its id; a new one gets a fresh id", () => {
    const edited = InterviewSchema.parse({ id: "int-1", company: "Acme" });
    expect(formToInterview(form({}), edited).id).toBe("int-1");
    expect(formToInterview(form({}), null).id).toMatch(/^[0-9a-f-]{36}$/);
  });
});

describe("local time ↔ ISO UTC", () => {
  it.each([
    ["America/New_York", "2025-06-10T09:30", "2025-06-10T13:30:00.000Z"],
    ["America/New_York", "2025-01-10T09:30", "2025-01-10T14:30:00.000Z"],
    ["Asia/Kolkata", "2025-06-10T09:30", "2025-06-10T04:00:00.000Z"],
    ["UTC", "2025-12-31T23:59", "2025-12-31T23:59:00.000Z"],
  ])("in %s, %s is %s and back", (tz, local, iso) => {
    process.env.TZ = tz;
    expect(fromLocalInput(local)).toBe(iso);
    expect(toLocalInput(iso)).toBe(local);
  });

  it.each([[null], [""], ["not a time"]])("%j gives an empty input", (value) => {
    expect(toLocalInput(value)).toBe("");
  });

  it("record to form joins the lists and shows the local time", () => {
    process.env.TZ = "Asia/Kolkata";
    const record = InterviewSchema.parse({
      id: "i",
      company: "Acme",
      scheduledAt: "2025-06-10T04:00:00+00:00",
      interviewers: ["Jane", "Alex"],
      reminders: ["a", "b"],
    });
    expect(interviewToForm(record)).toMatchObject({
      scheduledAt: "2025-06-10T09:30",
      interviewers: "Jane, Alex",
      reminders: "a, b",
    });
  });
});

it("the list runs by time, unscheduled last, ties in the given order", () => {
  const list = [
    { id: "none", scheduledAt: null },
    { id: "ten", scheduledAt: "2025-06-10T10:00:00.000Z" },
    { id: "nine-a", scheduledAt: "2025-06-10T09:00:00.000Z" },
    { id: "bad", scheduledAt: "someday" },
    { id: "nine-b", scheduledAt: "2025-06-10T09:00:00.000Z" },
  ];
  expect(sortInterviews(list).map((i) => i.id)).toEqual(["nine-a", "nine-b", "ten", "none", "bad"]);
});
