import { act, render } from "@testing-library/react";
import i18next from "i18next";
import { useSettingsStore } from "@/state/settings-store";
import { initTranslationEngine } from "./engine";
import { useDocumentLanguage, useDirection } from "./hooks";
import { languageDirection, supportedLanguages } from "./languages";
import { type Bundle, type BundleImport, createLanguageLoader } from "./loader";
import { twoFormCategory } from "./plural";
import { readBundle } from "./test-bundles";

function deferred() {
  let resolve!: (bundle: Bundle) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<Bundle>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject, load: vi.fn<BundleImport>(() => promise) };
}

const greeting = (text: string): Bundle => ({ hello: { text } });

describe("plurals", () => {
  it("every language has one form for exactly 1 and the other form for every other count", () => {
    const engine = initTranslationEngine(i18next.createInstance());
    for (const code of ["en", "fa", "ru", "ar"]) {
      engine.addResourceBundle(code, "common", { n_one: `${code}:one {{count}}`, n_other: `${code}:other {{count}}` });
    }
    for (const code of ["en", "fa", "ru", "ar"]) {
      for (const count of [0, 1, 2, 3, 5, 11, 21, 22, 101, 1.5]) {
        const form = count === 1 ? "one" : "other";
        expect(engine.t("n", { lng: code, count }), `${code} ${count}`).toBe(`${code}:${form} ${count}`);
      }
    }
    expect([0, 1, 2, 3].map(twoFormCategory)).toEqual(["other", "one", "other", "other"]);
  });

  it("the catalogue's plural texts read as written", () => {
    const engine = initTranslationEngine(i18next.createInstance());
    for (const code of ["en", "fa"]) {
      engine.addResourceBundle(code, "common", readBundle(code, "common")!);
      engine.addResourceBundle(code, "video", readBundle(code, "video")!);
    }
    const en = engine.getFixedT("en");
    expect(en("videoTrim.exportCount", { count: 1 })).toBe("Trim 1 clip");
    expect(en("videoTrim.exportCount", { count: 3 })).toBe("Trim 3 clips");
    expect(en("generateView.generatingCount", { ns: "video", count: 1 })).toBe("Generating 1 video…");
    expect(en("video:generateView.generatingCount", { count: 2 })).toBe("Generating 2 videos…");
    expect(en("video:references.referenceToken", { number: 2 })).toBe("@ref2");
    expect(engine.getFixedT("fa")("videoTrim.savedCount", { count: 4 })).toBe("4 کلیپ در گالری ذخیره شد");
  });
});

describe("language loader", () => {
  beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  function setUp(common: Record<string, BundleImport>, video: Record<string, BundleImport> = {}) {
    const engine = initTranslationEngine(i18next.createInstance());
    return { engine, ...createLanguageLoader(engine, { common, video }) };
  }

  it("only the latest switch takes effect, however the fetches finish", async () => {
    const de = deferred();
    const ar = deferred();
    const { engine, applyLanguage } = setUp({ de: de.load, ar: ar.load });

    const toGerman = applyLanguage("de");
    const toArabic = applyLanguage("ar");
    ar.resolve(greeting("مرحبا"));
    await toArabic;
    expect(engine.language).toBe("ar");
    de.resolve(greeting("Hallo"));
    await toGerman;
    expect(engine.language).toBe("ar");
    expect(engine.t("hello.text")).toBe("مرحبا");

    // The earlier bundle was kept: choosing it again needs no fetch.
    await applyLanguage("de");
    expect(engine.t("hello.text")).toBe("Hallo");
    expect(de.load).toHaveBeenCalledTimes(1);
  });

  it("a later switch to a loaded language is not undone by an earlier slow fetch", async () => {
    const en = deferred();
    const fa = deferred();
    const { engine, applyLanguage } = setUp({ en: en.load, fa: fa.load });
    fa.resolve(greeting("سلام"));
    await applyLanguage("fa");

    const toEnglish = applyLanguage("en");
    await applyLanguage("fa");
    en.resolve(greeting("Hello"));
    await toEnglish;
    expect(engine.language).toBe("fa");
    expect(engine.t("hello.text")).toBe("سلام");
  });

  it("an unknown code or a failed fetch leaves the language as it was", async () => {
    const broken = deferred();
    const { engine, applyLanguage } = setUp({ en: async () => greeting("Hello"), ru: broken.load });
    await applyLanguage("en");

    await applyLanguage("xx");
    expect(console.error).toHaveBeenCalledWith('i18n: no bundle for language "xx"');
    expect(engine.language).toBe("en");

    // "constructor" is on every object; it must not pass for a bundle.
    await applyLanguage("constructor");
    expect(console.error).toHaveBeenCalledWith('i18n: no bundle for language "constructor"');

    const failure = new Error("chunk failed");
    broken.reject(failure);
    await applyLanguage("ru");
    expect(console.error).toHaveBeenCalledWith('i18n: failed to load language "ru"', failure);
    expect(engine.language).toBe("en");
    expect(engine.t("hello.text")).toBe("Hello");
  });

  it("video strings come in the language's own bundle, or English when that cannot be had", async () => {
    const enVideo = vi.fn<BundleImport>(async () => ({ title: "Video" }));
    const ruVideo = vi.fn<BundleImport>(async () => {
      throw new Error("offline");
    });
    const faVideo = vi.fn<BundleImport>(async () => ({ title: "ویدیو" }));
    const { engine, loadVideoStrings } = setUp({}, { en: enVideo, ru: ruVideo, fa: faVideo });

    await loadVideoStrings("fa");
    expect(enVideo).not.toHaveBeenCalled();
    expect(engine.getResource("fa", "video", "title")).toBe("ویدیو");

    await loadVideoStrings("ru");
    expect(console.error).toHaveBeenCalledWith('i18n: failed to load video strings for "ru"', expect.any(Error));
    expect(engine.getResource("en", "video", "title")).toBe("Video");

    // A failed bundle is tried again; a loaded one is never fetched twice.
    await loadVideoStrings("ru");
    await loadVideoStrings("fa");
    expect(ruVideo).toHaveBeenCalledTimes(2);
    expect(faVideo).toHaveBeenCalledTimes(1);
    expect(enVideo).toHaveBeenCalledTimes(1);
    await expect(loadVideoStrings("xx")).resolves.toBeUndefined();
  });
});

describe("languages and direction", () => {
  it("ten languages sorted by code; Persian and Arabic read right to left, the rest left to right", () => {
    expect(supportedLanguages.map((l) => l.code)).toEqual(["ar", "de", "en", "es", "fa", "fr", "it", "pt", "ru", "tr"]);
    expect(supportedLanguages.find((l) => l.code === "fa")?.nativeName).toBe("فارسی");
    for (const { code } of supportedLanguages) {
      expect(languageDirection(code), code).toBe(code === "ar" || code === "fa" ? "rtl" : "ltr");
    }
    expect(languageDirection("xx")).toBe("ltr");
  });

  it("the document's lang and dir follow the language setting", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: string[] = [];
    function Root() {
      useDocumentLanguage();
      seen.push(useDirection());
      return null;
    }
    const html = document.documentElement;
    render(<Root />);
    expect([html.lang, html.dir]).toEqual(["fa", "rtl"]);
    for (const [code, dir] of [["de", "ltr"], ["ar", "rtl"], ["xx", "ltr"], ["fa", "rtl"]]) {
      await act(async () => {
        await useSettingsStore.getState().setLanguage(code);
      });
      expect([html.lang, html.dir], code).toEqual([code, dir]);
      expect(seen.at(-1)).toBe(dir);
    }
    vi.restoreAllMocks();
  });
});
