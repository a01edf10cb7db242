import { act, render } from "@testing-library/react";
import i18next from "i18next";
import { useSettingsStore } from "@/state/settings-store";
import { initTranslationEngine } from "./engine";
import { FSI, PDI, UNISOLATED, isolate, isolate_value_runs, with_isolated_value_runs } from "./isolation";
import { useAudioTextBlock, useDocumentLanguage, useDirection } from "./hooks";
import { languageDirection, supportedLanguages } from "./languages";
import { type Bundle, type BundleImport, createLanguageLoader } from "./loader";
import { twoFormCategory } from "./plural";
import { flattenBundle } from "./catalogue-check";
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
        expect(engine.t("n", { lng: code, count }), `${code} ${count}`).toBe(`${code}:${form} ${isolate(String(count))}`);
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
    expect(en("videoTrim.exportCount", { count: 3 })).toBe(`Trim ${isolate("3")} clips`);
    expect(en("generateView.generatingCount", { ns: "video", count: 1 })).toBe("Generating 1 video…");
    expect(en("video:generateView.generatingCount", { count: 2 })).toBe(`Generating ${isolate("2")} videos…`);
    expect(en("video:references.referenceToken", { number: 2, ...UNISOLATED })).toBe("@ref2");
    expect(engine.getFixedT("fa")("videoTrim.savedCount", { count: 4 })).toBe(`${isolate("4")} کلیپ در گالری ذخیره شد`);
  });
});

describe("filled-in values", () => {
  // The values the views pass, each as the Persian sentence shows it: isolated, whatever its
  // script, with pairs of numbers and a number with its unit isolated as a whole.
  const fa = flattenBundle(readBundle("fa", "common"));
  const faVideo = flattenBundle(readBundle("fa", "video"));
  const cases: [string, Record<string, unknown>, (text: string) => string][] = [
    ["common.notDownloadedYet", { size: "109 MB" }, (text) => text.replace("{{size}}", isolate("109 MB"))],
    [
      "common.noDownloadSource",
      { file: "upscaler-standard.bin", folder: "/home/ana/.local/share/models" },
      (text) => text.replace("{{file}}", isolate("upscaler-standard.bin")).replace("{{folder}}", isolate("/home/ana/.local/share/models")),
    ],
    [
      "upscaleView.expectedOutput",
      { width: 4096, height: 3072 },
      (text) => text.replace("{{width}}×{{height}}", isolate(`${isolate("4096")}×${isolate("3072")}`)),
    ],
    [
      "manageModelsDialog.storageLocation.moving",
      { current: 3, total: 12, filename: "depth-estimator-fast.bin" },
      (text) => text.replace("{{current}}/{{total}}", isolate(`${isolate("3")}/${isolate("12")}`)).replace("{{filename}}", isolate("depth-estimator-fast.bin")),
    ],
    ["generationApi.resultTooLarge", { size: "612.0" }, (text) => text.replace("{{size}} MB", isolate(`${isolate("612.0")} MB`))],
    ["settingsView.modelLibrary.moveSummary", { count: 2, size: "1.5 MB" }, (text) => text.replace("{{count}}", isolate("2")).replace("{{size}}", isolate("1.5 MB"))],
  ];

  it("are isolated as the page's engine fills them in, alone or as a pair", () => {
    const engine = initTranslationEngine(i18next.createInstance());
    engine.addResourceBundle("fa", "common", with_isolated_value_runs(readBundle("fa", "common")!));
    engine.addResourceBundle("fa", "video", with_isolated_value_runs(readBundle("fa", "video")!));
    const t = engine.getFixedT("fa");
    for (const [key, values, expected] of cases) expect(t(key, values), key).toBe(expected(fa[key]));
    expect(t("video:edit.problems.tooLarge", { size: "250 MB", limit: "200 MB" })).toBe(
      faVideo["edit.problems.tooLarge"].replace("{{size}}", isolate("250 MB")).replace("{{limit}}", isolate("200 MB")),
    );
    // A token written into a prompt keeps its value as it is.
    expect(t("video:references.referenceToken", { number: 3, ...UNISOLATED })).toBe("@ref3");
    expect(t("video:references.referenceToken", { number: 3 })).toBe(`@ref${FSI}3${PDI}`);
  });

  it("join only placeholders that stand together, and leave other texts alone", () => {
    expect(isolate_value_runs("{{start}}–{{end}} ثانیه")).toBe(`${FSI}{{start}}–{{end}}${PDI} ثانیه`);
    expect(isolate_value_runs("({{size}} MB).")).toBe(`(${FSI}{{size}} MB${PDI}).`);
    expect(isolate_value_runs("{{generations}} generations · {{credits}} credits used")).toBe("{{generations}} generations · {{credits}} credits used");
    expect(isolate_value_runs("This video is {{size}}, above the {{limit}} limit.")).toBe("This video is {{size}}, above the {{limit}} limit.");
    expect(isolate_value_runs("No placeholder here.")).toBe("No placeholder here.");
    expect(isolate("")).toBe("");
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

  it("the audio views mark their English as English where the language has no audio texts", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let seen: ReturnType<typeof useAudioTextBlock> | null = null;
    function Block() {
      seen = useAudioTextBlock();
      return null;
    }
    render(<Block />);
    const cases: [string, ReturnType<typeof useAudioTextBlock>][] = [
      ["fa", { block: {}, page: {} }],
      ["en", { block: {}, page: {} }],
      ["ar", { block: { lang: "en", dir: "ltr" }, page: { lang: "ar", dir: "rtl" } }],
      ["de", { block: { lang: "en", dir: "ltr" }, page: { lang: "de", dir: "ltr" } }],
    ];
    for (const [code, expected] of cases) {
      await act(async () => {
        await useSettingsStore.getState().setLanguage(code);
      });
      expect(seen, code).toEqual(expected);
    }
    await act(async () => {
      await useSettingsStore.getState().setLanguage("fa");
    });
    vi.restoreAllMocks();
  });
});
