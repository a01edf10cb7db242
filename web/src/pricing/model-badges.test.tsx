import { render } from "@testing-library/react";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { beforeEach, describe, expect, it } from "vitest";
import { WithEnglish, englishI18n } from "@/test/english";
import type { PricingModel } from "./catalogue";
import { ModelBadges, ModelDescription, model_description } from "./model-badges";
import { usePricingCatalogStore } from "./pricing-catalog-store";

const model = (id: string, extra: Partial<PricingModel>): PricingModel => ({
  id, displayName: id, featured: false, isNew: false, modality: "image", capabilities: null, operations: {}, ...extra,
});

const MODELS = [
  model("both", { featured: true, isNew: true, descriptions: { en: "Both, in English", fa: "هر دو" } }),
  model("featured", { featured: true, descriptions: { en: "Only English" } }),
  model("new", { isNew: true, descriptions: { fa: "فقط فارسی" } }),
  model("plain", { descriptions: { en: "  ", fa: "" } }),
  model("bare", {}),
];

const t = (key: string) => englishI18n.t(key);

beforeEach(() => usePricingCatalogStore.setState({ models: MODELS }));

function inLanguage(language: string) {
  const engine = i18next.createInstance();
  void engine.use(initReactI18next).init({ lng: language, resources: {}, initAsync: false });
  return engine;
}

describe("ModelBadges", () => {
  it("shows Recommended for a featured model and New for a new one, from the catalogue", () => {
    const cases: [string, string[]][] = [
      ["both", [t("modelPicker.recommended"), t("modelPicker.new")]],
      ["featured", [t("modelPicker.recommended")]],
      ["new", [t("modelPicker.new")]],
      ["plain", []],
      ["not-in-the-catalogue", []],
    ];
    for (const [id, badges] of cases) {
      const { container, unmount } = render(
        <WithEnglish>
          <ModelBadges modelId={id} />
        </WithEnglish>,
      );
      expect([...container.querySelectorAll('[data-slot="badge"]')].map((b) => b.textContent), id).toEqual(badges);
      unmount();
    }
  });
});

describe("ModelDescription", () => {
  it("is Persian in a Persian interface and English in any other, and nothing when empty", () => {
    const cases: [string, string, string | null][] = [
      ["both", "fa", "هر دو"],
      ["both", "fa-IR", "هر دو"],
      ["both", "en", "Both, in English"],
      ["both", "de", "Both, in English"],
      ["featured", "fa", null],
      ["new", "en", null],
      ["new", "fa", "فقط فارسی"],
      ["plain", "en", null],
      ["plain", "fa", null],
      ["bare", "en", null],
      ["not-in-the-catalogue", "en", null],
    ];
    for (const [id, language, text] of cases) {
      const { container, unmount } = render(
        <I18nextProvider i18n={inLanguage(language)}>
          <ModelDescription modelId={id} />
        </I18nextProvider>,
      );
      expect(container.querySelector('[data-slot="model-description"]')?.textContent ?? null, `${id} in ${language}`).toBe(text);
      unmount();
    }
  });

  it("reads nothing of a model without descriptions", () => {
    expect(model_description(undefined, "fa")).toBe("");
    expect(model_description({ descriptions: null }, "en")).toBe("");
  });
});
