// The presets group of the image view in the real program, against the stand-in's preset
// catalogue and personal presets: what the library switches on is what a job sends, a personal
// preset with a modifier is sent as chosen, and a preset changed elsewhere is reported and
// reloaded.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { until } from "./harness.mjs";
import { account, generate, jobOutcome, standInForSuite } from "./image-generation-steps.mjs";
import {
  chipTexts,
  click,
  clickText,
  closeDialog,
  dialogGone,
  dialogText,
  openLibrary,
  openPersonalPresets,
  patchElsewhere,
  serverPresets,
  typeInto,
  waitForPersonalPresets,
} from "./presets-steps.mjs";

const jobFields = (server) => {
  const submit = server.journal().find((r) => r.method === "POST" && r.path === "/jobs");
  return submit ? Object.fromEntries(submit.multipart.map((f) => [f.name, f.value])) : null;
};

const withPresets = (presets) => ({ accounts: [{ ...account().accounts[0], presets }] });

describe("presets", () => {
  const suite = standInForSuite();

  it("sends the catalogue presets switched on in the library, as their chips say", async () => {
    const { driver, gallery } = await suite.start(account());
    await waitForPersonalPresets(driver);
    await openLibrary(driver);
    // The stand-in's catalogue: its built-in category comes first and is open.
    await click(driver, '[data-dialog=preset-library] [data-preset=seasonal_change] [role=switch]', "the seasonal preset's switch");
    await click(driver, '[data-dialog=preset-library] [data-axis=season] [data-option=winter]', "the winter option");
    await click(driver, '[data-dialog=preset-library] [data-category=product_staging]', "the product category");
    await click(driver, '[data-dialog=preset-library] [data-preset=studio_backdrop] [role=switch]', "the backdrop preset's switch");
    await click(driver, '[data-dialog=preset-library] [data-axis=backdrop] [data-option=gradient]', "the gradient option");
    closeDialog(driver);
    await dialogGone(driver, "preset-library");
    assert.deepEqual(await chipTexts(driver), ["Seasonal Change: Winter", "Studio Backdrop: white, gradient"]);

    await generate(driver, "a brick villa");
    assert.equal(await jobOutcome(driver, gallery), "saved");
    const fields = jobFields(suite.standIn.server);
    assert.deepEqual(JSON.parse(fields.presets), [
      { presetId: "seasonal_change", axes: { season: ["winter"] } },
      { presetId: "studio_backdrop", axes: { backdrop: ["white", "gradient"] } },
    ]);
    assert.equal(fields.personal_preset_selections, undefined);
  });

  it("creates a personal preset with a modifier and sends it switched on with that modifier", async () => {
    const { driver, gallery } = await suite.start(account());
    await waitForPersonalPresets(driver);
    await openPersonalPresets(driver);
    await until(async () => (await dialogText(driver, "personal-presets"))?.includes("You have no personal presets yet."), "the empty list");
    await clickText(driver, "[data-dialog=personal-presets] button", "Create personal preset");
    await typeInto(driver, "#personal-preset-name", "Brand look");
    await typeInto(driver, "#personal-preset-base_instruction", "Use the brand's teal and sand colours.");
    await clickText(driver, "[data-dialog=personal-presets] button", "Add modifier");
    await typeInto(driver, "[data-modifier='0'] input", "Night");
    await typeInto(driver, "[data-modifier='0'] textarea", "Set it at night.");
    await clickText(driver, "[data-dialog=personal-presets] button", "Save preset");

    const row = "[data-dialog=personal-presets] [data-personal-preset]";
    await until(() => driver.executeScript(`return !!document.querySelector("${row}")`), "the saved preset in the list");
    const [saved] = await serverPresets(suite.standIn.server);
    assert.equal(saved.name, "Brand look");
    await click(driver, `${row} [role=switch]`, "the preset's switch");
    await click(driver, `${row} [data-option="${saved.modifiers[0].id}"]`, "the modifier toggle");
    closeDialog(driver);
    await dialogGone(driver, "personal-presets");
    assert.deepEqual(await chipTexts(driver), ["Brand look"]);

    await generate(driver, "a garden shed");
    assert.equal(await jobOutcome(driver, gallery), "saved");
    const fields = jobFields(suite.standIn.server);
    assert.deepEqual(JSON.parse(fields.personal_preset_selections), [{ preset_id: saved.id, modifier_ids: [saved.modifiers[0].id] }]);
    assert.equal(fields.presets, undefined);
  });

  it("tells of a preset changed elsewhere and loads its latest version", async () => {
    const { driver } = await suite.start(withPresets([{ name: "Shared rule", base_instruction: "Keep the horizon level." }]));
    await waitForPersonalPresets(driver);
    await openPersonalPresets(driver);
    await clickText(driver, "[data-dialog=personal-presets] button", "Edit Shared rule");
    await typeInto(driver, "#personal-preset-name", "My rule");

    const [preset] = await serverPresets(suite.standIn.server);
    assert.equal((await patchElsewhere(suite.standIn.server, preset, { name: "Their rule" })).status, 200);
    const listRequests = () => suite.standIn.server.journal().filter((r) => r.method === "GET" && r.path === "/v1/me/presets").length;
    const before = listRequests();
    await clickText(driver, "[data-dialog=personal-presets] button", "Save preset");
    const alert = await until(
      () => driver.executeScript("return document.querySelector('[data-slot=personal-preset-error]')?.textContent ?? null"),
      "the conflict text",
    );
    assert.equal(alert, "This preset changed elsewhere. The latest version has been loaded.");
    const patches = suite.standIn.server.journal().filter((r) => r.method === "PATCH");
    assert.deepEqual(patches.map((r) => [r.path, r.status]), [[`/v1/me/presets/${preset.id}`, 200], [`/v1/me/presets/${preset.id}`, 409]]);
    await until(() => listRequests() > before, "the list to be fetched again");

    await clickText(driver, "[data-dialog=personal-presets] button", "Cancel");
    await until(async () => (await dialogText(driver, "personal-presets"))?.includes("Their rule"), "the latest version in the list");
  });
});
