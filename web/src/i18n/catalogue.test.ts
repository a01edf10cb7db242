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
    expect(manifest.common).toHaveLength(934);
    expect(manifest.video).toHaveLength(289);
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
