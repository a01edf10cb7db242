import { readdirSync } from "node:fs";
import { expandCatalogueKeys, manifestText, readCatalogueGrammar } from "../../scripts/catalogue-keys.mjs";
import manifest from "./catalogue-keys.json";
import { checkBundle, flattenBundle } from "./catalogue-check";
import { supportedLanguages } from "./languages";
import { LOCALES_DIR, readBundle } from "./test-bundles";

type Namespace = keyof typeof manifest;
const NAMESPACES = Object.keys(manifest) as Namespace[];

// Languages whose texts are still to be written; the check must keep reporting them.
const NOT_YET_TRANSLATED: string[] = [];

// The common keys beyond the 921 base keys, each with what needs it (one base key, the credits
// unit, became a plural pair). A key ending in "." stands for every key under it.
const ADDED_COMMON_KEYS: ReadonlyMap<string, string> = new Map([
  ["accountView.keyNotSaved", "the keyring refused to keep the key: the next start needs a new connect"],
  ["accountView.keyNotRemoved", "the keyring refused to forget the key on disconnect"],
  ["accountView.usage.refresh", "the name of the usage section's refresh icon button"],
  ["activityCenter.elapsedSeconds", "a card's elapsed time with its unit in the interface language"],
  ["activityCenter.elapsedMinutes", "a card's elapsed time with its units in the interface language"],
  ["activityCenter.interrupted", "a card whose run ended with the window, told in the interface language"],
  ["activityCenter.saveState.saved", "a finished card's save state (\"Saved to Gallery.\")"],
  ["activityCenter.saveState.not-configured", "a finished card's save state without a gallery folder"],
  ["common.noDownloadSource", "the model gate of a build without a download source names the models folder and the file it needs"],
  ["camera.orbitFromSource", "the orbit slider's label for models with free angles"],
  ["camera.heightChange", "the elevation slider's label for models with free angles"],
  ["generationApi.resultTooLarge", "a result download over the size the page can hold"],
  ["keptRecords.", "the notice that a stored record could not be read and a copy of its file was kept"],
  ["imageWorkbench.strokeWidth", "the name of the workbench's stroke width slider"],
  ["modelStatusRow.removeFailed", "removing a downloaded model file failed"],
  ["prompt.voiceReady", "the voice recorder's \"Recording ready\""],
  ["referenceCard.removeImage", "the name of a mask thumbnail's remove button"],
  ["threeD.builtInParameters.", "the built-in 3D model's parameter labels, shown before the catalogue loads"],
  ["threeD.libraryErrors.", "the 3D model library commands' English sentences, shown in the settings and the 3D panel"],
  ["toolEngine.creditsUnit_one", "the cloud pickers' price of one credit (the listed creditsUnit became a plural pair)"],
  ["toolEngine.creditsUnit_other", "the cloud pickers' price of other counts"],
  ["videoTrim.failed", "a trim that failed with an error code, which the bar does not show"],
  ["generationApi.generationTimedOut", "a job still pending at its deadline"],
  ["generationApi.generationFailed", "a failed job whose status carries no error text"],
  ["generationApi.invalidExtension", "a video extension request the form refuses"],
  ["generationApi.tooManyImages", "a 3D job with more images than the model takes"],
  ["generationApi.promptOrImage", "a 3D job that needs either a prompt or images"],
  ["generationApi.promptRequired", "a 3D job without its prompt"],
  ["generationApi.sourceTooSmall", "a 3D job's source image under 128 pixels"],
  ["generationApi.unexpectedStatus", "a job status the client does not know, once retries run out"],
  ["generationApi.unreadableStatus", "a job status answer that is not a record, once retries run out"],
  ["generationApi.answerTooLarge", "a server answer over the size the page reads, once retries run out"],
  ["generationApi.unreadableResult", "a downloaded result that is not the media the job makes"],
]);
// The video keys beyond the 287 base keys, the same way.
const ADDED_VIDEO_KEYS: ReadonlyMap<string, string> = new Map([
  ["generateView.shotListTooLong", "the storyboard's shot list over the model's prompt length"],
  ["params.refs", "the model facts line's count of reference images"],
  ["builtInParameters.", "the built-in video models' parameter labels, shown before the catalogue loads"],
]);
const matches = (entry: string, key: string) => (entry.endsWith(".") ? key.startsWith(entry) : key === entry);
const isAdded = (added: ReadonlyMap<string, string>, key: string) => [...added.keys()].some((entry) => matches(entry, key));
const isAddedKey = (key: string) => isAdded(ADDED_COMMON_KEYS, key);

const english = Object.fromEntries(
  NAMESPACES.map((ns) => [ns, flattenBundle(readBundle("en", ns))]),
) as Record<Namespace, Record<string, string>>;

function report() {
  return supportedLanguages.map(({ code }) => ({
    code,
    problems: NAMESPACES.flatMap((ns) =>
      checkBundle(manifest[ns], readBundle(code, ns), english[ns]).map((p) => `${ns}: ${p}`),
    ),
  }));
}

describe("translation catalogue", () => {
  it("the key manifest is the expansion of the committed key list", () => {
    const expanded = expandCatalogueKeys(readCatalogueGrammar());
    expect(manifestText(expanded)).toBe(manifestText(manifest));
    expect(manifest.common).toHaveLength(973);
    expect(manifest.video).toHaveLength(313);
  });

  it("holds the listed keys plus the added ones, each named with what needs it", () => {
    expect(manifest.common.filter((key) => !isAddedKey(key))).toHaveLength(920);
    for (const added of ADDED_COMMON_KEYS.keys()) {
      expect(manifest.common.some((key) => matches(added, key)), added).toBe(true);
    }
    expect(manifest.video.filter((key) => !isAdded(ADDED_VIDEO_KEYS, key))).toHaveLength(287);
    for (const added of ADDED_VIDEO_KEYS.keys()) {
      expect(manifest.video.some((key) => matches(added, key)), added).toBe(true);
    }
    // The workbench's reset and its two send versions are among the listed keys.
    expect(manifest.common).toEqual(expect.arrayContaining(["imageWorkbench.reset", "imageWorkbench.sendClean", "imageWorkbench.sendAnnotated"]));
  });

  it("the key list expander refuses counts that do not add up", () => {
    expect(() => expandCatalogueKeys("@ns 2 1\ng (3): a, b\n")).toThrow(/2 keys, the list says 3/);
    expect(() => expandCatalogueKeys("@ns 3 1\ng (3): a, b, a\n")).toThrow(/repeated key g.a/);
    expect(() => expandCatalogueKeys("@ns 2 1\ng (2): a, a.b\n")).toThrow(/g.a is a text and also holds g.a.b/);
    expect(
      expandCatalogueKeys("@ns 4 1\np (4) tree {axis}.label {axis}.{option}: x: speed (slow, fast)\n").ns,
    ).toEqual(["p.x.label", "p.x.speed.label", "p.x.speed.slow", "p.x.speed.fast"]);
  });

  it("every language folder is one of the ten languages", () => {
    expect(readdirSync(LOCALES_DIR).sort()).toEqual(supportedLanguages.map((l) => l.code));
  });

  it("English and Persian are complete in both namespaces", () => {
    const byCode = Object.fromEntries(report().map((r) => [r.code, r.problems]));
    expect(byCode.en).toEqual([]);
    expect(byCode.fa).toEqual([]);
  });

  it("reports the languages still to be translated as incomplete", () => {
    const incomplete = report()
      .filter((r) => r.problems.length > 0)
      .map((r) => r.code);
    expect(incomplete).toEqual(NOT_YET_TRANSLATED);
  });

  it("finds each kind of fault in a bundle", () => {
    const keys = ["g.plain", "g.named", "g.n_one", "g.n_other"];
    const en = { "g.plain": "Plain", "g.named": "Hi {{name}}", "g.n_one": "1 item", "g.n_other": "{{count}} items" };
    const good = { g: { plain: "P", named: "H {{name}}", n_one: "1", n_other: "{{count}}" } };
    expect(checkBundle(keys, good, en)).toEqual([]);

    const cases: [string, unknown, string][] = [
      ["no bundle", undefined, "no bundle"],
      ["extra key", { g: { ...good.g, more: "x" } }, "g.more: not in the manifest"],
      ["empty text", { g: { ...good.g, plain: "  " } }, "g.plain: empty text"],
      ["renamed placeholder", { g: { ...good.g, named: "H {{nom}}" } }, "g.named: placeholders {nom}, English has {name}"],
      ["dropped placeholder", { g: { ...good.g, n_other: "many" } }, "g.n_other: placeholders {}, English has {count}"],
      ["array leaf", { g: { ...good.g, plain: ["P"] } }, "g.plain: not a text"],
    ];
    for (const [name, bundle, problem] of cases) {
      expect(checkBundle(keys, bundle, en), name).toContain(problem);
    }
    const { n_other: _dropped, ...noOther } = good.g;
    expect(checkBundle(keys, { g: noOther }, en)).toEqual(["g.n_other: missing", "g.n: plural form _other missing"]);
  });

  it("keeps the plural pairs, and the token that is the same in every language", () => {
    for (const base of [
      "objectMaskGeneratorView.exportNMasks",
      "autoDetectMaskDialog.addNMasks",
      "videoTrim.exportCount",
      "videoTrim.savedCount",
    ]) {
      expect(manifest.common).toEqual(expect.arrayContaining([`${base}_one`, `${base}_other`]));
    }
    expect(manifest.video).toEqual(
      expect.arrayContaining(["generateView.generatingCount_one", "generateView.generatingCount_other"]),
    );
    expect(flattenBundle(readBundle("fa", "video"))["references.referenceToken"]).toBe("@ref{{number}}");
  });
});
