// No English written into a component: every text the interface shows comes from the
// catalogue, apart from names and the few fixed texts the finder lists with their reasons.
// Texts that reach a view from code (models, errors, stores) are found by rendering it, in
// app/rendered-texts.test.tsx.

import { findInSources, findUntranslatedTexts } from "../../scripts/untranslated-texts.mjs";

describe("texts written into the components", () => {
  it("are found in JSX text and in the props a user sees or hears, also when a constant holds them", () => {
    const finds = findInSources({
      "texts.ts": `export const TEXTS = { edit: "Edit this image", refs: "refs" } as const;
export const t = (key: string): string => key;`,
      "view.tsx": `import { TEXTS, t } from "./texts";
export const View = ({ busy, count }: { busy: boolean; count: number }) => (
  <div className="flex gap-2" data-slot="view">
    <p>Base image for the next generation</p>
    <button title="Close panel" aria-label={t("x")}>{busy ? "Saving…" : t("save")}</button>
    <img alt="Base image" src="a.png" />
    <input placeholder={\`\${count} \${TEXTS.refs}\`} />
    <span>{TEXTS.edit}</span>
    <span>{t("workflow.editImage")}</span>
    <span>GLB · PNG · 1080p</span>
    <span dir="ltr">Ctrl+Alt+R</span>
    <span>{count} · {t("params.refs")}</span>
  </div>
);`,
    });
    expect(finds).toEqual([
      "view.tsx:4 text: Base image for the next generation",
      "view.tsx:5 title: Close panel",
      "view.tsx:5 text: Saving…",
      "view.tsx:6 alt: Base image",
      "view.tsx:7 placeholder: refs",
      "view.tsx:8 text: Edit this image",
    ]);
  });

  it("are none in the interface", () => {
    expect(findUntranslatedTexts()).toEqual([]);
  }, 300_000);
});
