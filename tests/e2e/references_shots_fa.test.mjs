// Screenshots in Persian, right to left: the references with a ready-made mask, the painter
// with a stroke and the camera guide. In the real program, with the stand-in local models.
import { it } from "node:test";
import { describeReferences, setUp, takeReferencesShots, withProgram } from "./references-steps.mjs";

describeReferences("references shots (fa)", (suite) => {
  it("shows the references with a mask, the painter and the camera guide", async () => {
    const { folders, files } = setUp(suite.work, { language: "fa", theme: "light" });
    await withProgram({ folders }, (driver) => takeReferencesShots(driver, files, "fa", "رنگ را عوض کن"));
  });
});
