// Screenshots of the preset library (a preset switched on, its axes shown) and of the personal
// presets editor (a preset with two modifiers), in light, dark and Persian (right to left), in
// the real program against the stand-in.
import { after, before, describe, it } from "node:test";
import { keyring } from "./generation-job-steps.mjs";
import { launch, screenshot, startApiStandIn, until, waitForPage } from "./harness.mjs";
import { KEY, account, galleryFolders, quit } from "./image-generation-steps.mjs";
import { click, closeDialog, dialogGone, dialogText, openLibrary, openPersonalPresets, waitForPersonalPresets } from "./presets-steps.mjs";

const LOOKS = [
  ["light", { language: "en", theme: "light" }],
  ["dark", { language: "en", theme: "dark" }],
  ["fa", { language: "fa", theme: "light", promptDirection: "rtl" }],
];

const PRESET = {
  name: "Brand look",
  description: "Colours and light of the spring campaign",
  base_instruction: "Use the brand's teal and sand colours, soft morning light.",
  kind: "project_instruction",
  modifiers: [
    { id: "night", name: "Night", instruction: "Set the scene at night." },
    { id: "rain", name: "Rain", instruction: "Add light rain and wet reflections." },
  ],
};

describe("presets shots", () => {
  let standIn;
  before(async () => {
    standIn = await startApiStandIn({ accounts: [{ ...account().accounts[0], presets: [PRESET] }] });
  });
  after(async () => {
    await standIn?.server.close();
    keyring.clear();
  });

  for (const [look, settings] of LOOKS) {
    it(`shows the library and the personal presets editor (${look})`, async () => {
      keyring.clear();
      keyring.store(KEY);
      const { folders } = galleryFolders(settings);
      const program = await launch({ folders, env: standIn.env });
      try {
        const { driver } = program;
        await waitForPage(driver);
        await waitForPersonalPresets(driver);

        await openLibrary(driver);
        await click(driver, "[data-dialog=preset-library] [data-preset=seasonal_change] [role=switch]", "the seasonal preset's switch");
        await until(() => driver.executeScript("return !!document.querySelector('[data-dialog=preset-library] [data-axis=season]')"), "the season axis");
        await screenshot(driver, `presets-library-${look}`);
        closeDialog(driver);
        await dialogGone(driver, "preset-library");

        await openPersonalPresets(driver);
        await click(driver, "[data-dialog=personal-presets] [data-personal-preset] button:not([role=switch])", "the edit button");
        await until(async () => (await dialogText(driver, "personal-presets")) && driver.executeScript("return !!document.querySelector('[data-slot=personal-preset-editor] [data-modifier=\"1\"]')"), "the editor with its modifiers");
        await screenshot(driver, `presets-editor-${look}`);
      } finally {
        await quit(program);
      }
    });
  }
});
