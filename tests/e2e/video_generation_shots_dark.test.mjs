// Screenshots of the video generation view in dark: the form with three beats (one blank)
// and the result with the jobs strip, as "video-generation-beats-dark" and
// "video-generation-result-dark". Runs only when KORVANE_E2E_SCREENSHOTS names a folder.
import { it } from "node:test";
import { STORY, screenshotsWanted, storyboardAndStrip, texts, withHeldJobs } from "./video-generation-steps.mjs";

it("saves the storyboard form and the result with the jobs strip in dark", { skip: !screenshotsWanted }, () =>
  withHeldJobs({ language: "en", theme: "dark" }, ({ driver, standIn }) =>
    storyboardAndStrip({ driver, standIn, t: texts("en"), look: "dark", beats: STORY }),
  ));
