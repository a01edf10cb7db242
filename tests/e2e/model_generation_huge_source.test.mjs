// A 20000 × 20000 source image given to the 3D generation panel in the real program, against
// the stand-in API server: the job client shrinks or refuses it, the panel shows the outcome,
// and the program keeps answering. A file of its own: decoding the image on the page takes
// long enough on a busy machine to need the whole time a file is given.
// e2e-memory-heavy: the page decodes a 400-megapixel source, about 3.6 GB at its peak
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { hugePng } from "../fixtures/make_glb.mjs";
import { invokeInPage, until } from "./harness.mjs";
import { alertText, buttonState, generate, generatedEntries, panelProgram, submits } from "./model-generation-steps.mjs";
import { clickText, english } from "./settings-page.mjs";
import { probeImage } from "./tool-views.mjs";

describe("a huge source image for a 3D generation", () => {
  const suite = panelProgram(english);

  it("a 20000 × 20000 source image ends in an outcome the panel shows, and the program keeps answering", async () => {
    const { standIn, folders, driver, jobEnded } = suite;
    const before = generatedEntries(folders).length;
    await clickText(driver, english.threeD.imageInput, "[role=radio]");
    await until(() => driver.executeScript("return !!document.querySelector('[data-testid=model-source-input]')"), "the image chooser");
    await driver.executeScript(
      `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       const transfer = new DataTransfer();
       transfer.items.add(new File([bytes], "huge.png", { type: "image/png" }));
       const input = document.querySelector('[data-testid=model-source-input]');
       input.files = transfer.files;
       input.dispatchEvent(new Event("change", { bubbles: true }));`,
      hugePng(20000).toString("base64"),
    );
    await until(() => driver.executeScript("return document.querySelector('[data-testid=model-sources]')?.textContent === 'huge.png'"), "the chosen image");
    await generate(driver);
    const started = Date.now();
    const outcome = await until(
      async () => (generatedEntries(folders).length > before ? "saved" : await alertText(driver)),
      "a saved model or the panel's error",
      240_000,
    );
    await jobEnded();
    console.log(`the huge source ended as ${outcome} after ${Date.now() - started} ms`);
    if (outcome === "saved") {
      // The job client sent a shrunk copy: at most 5000 pixels on the long edge.
      const [submit] = submits(standIn.server);
      const sent = submit.multipart.find((field) => field.name === "base_image");
      const { width, height } = probeImage(sent.path);
      assert.ok(Math.max(width, height) <= 5000, `sent ${width} × ${height}`);
    } else {
      assert.equal(generatedEntries(folders).length, before, `refused with "${outcome}", and nothing saved`);
    }
    assert.ok((await invokeInPage(driver, "get_default_model_library_directory", {})).ok, "an invoke still answers");
    assert.equal((await buttonState(driver)).disabled, false, "the form is open for the next job");
  });
});
