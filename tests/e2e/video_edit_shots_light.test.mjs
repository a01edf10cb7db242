// Screenshots of the video edit view in light (see shootEditView for the states shot).
import { describe, it } from "node:test";
import { shootEditView } from "./video-edit-steps.mjs";

describe("the video edit view in light", () => {
  it("shows the conform panel's states, Extend mode and a chain of three turns in the wipe", async () => {
    await shootEditView("light", { language: "en", theme: "light" });
  });
});
