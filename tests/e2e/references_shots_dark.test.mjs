// Screenshots in dark: the references with a ready-made mask, the painter with a stroke and the
// camera guide. In the real program, with the stand-in local models.
import { it } from "node:test";
import { describeReferences, en, setUp, takeReferencesShots, withProgram } from "./references-steps.mjs";

describeReferences("references shots (dark)", (suite) => {
  it("shows the references with a mask, the painter and the camera guide", async () => {
    const { folders, files } = setUp(suite.work, { language: "en", theme: "dark" });
    await withProgram({ folders }, (driver) => takeReferencesShots(driver, files, "dark", "make it brass"));
  });
});
