import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import i18next from "i18next";
import { backendErrorKeys, errorCodeOf, failureTextOf, translateBackendError } from "./backend-errors";
import { initTranslationEngine } from "./engine";
import { readBundle } from "./test-bundles";

const engine = initTranslationEngine(i18next.createInstance());
for (const code of ["en", "fa"]) engine.addResourceBundle(code, "common", readBundle(code, "common")!);
const en = engine.getFixedT("en");
const fa = engine.getFixedT("fa");
const FALLBACK = "Upscale failed";

// The codes the native error filter lets through, read from its source so the two cannot drift.
const nativeSource = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../../src/base/error_codes.cpp"), "utf8");
const nativeCodes = [...(/kKnownErrorCodes = \{([^}]*)\}/.exec(nativeSource)?.[1] ?? "").matchAll(/"([a-z_]+)"/g)].map(
  (m) => m[1],
);
const NATIVE_WITHOUT_TEXT = [
  "storage_error",
  "model_missing",
  "not_in_progress",
  "download_failed",
  "processing_failed",
  "nothing_to_install",
  "no_update_info",
  "internal_error",
  "install_failed",
];

describe("backend error messages", () => {
  it("every known code gives its own text in English and Persian", () => {
    expect(backendErrorKeys.size).toBe(25);
    for (const [code, key] of backendErrorKeys) {
      for (const t of [en, fa]) {
        const text = translateBackendError(code, t, FALLBACK);
        expect(text, code).not.toBe(key);
        expect(text, code).not.toBe(FALLBACK);
        expect(text.trim(), code).not.toBe("");
      }
    }
    expect(translateBackendError("busy", en, FALLBACK)).toBe("This is already in progress.");
    expect(translateBackendError("cpu_unsupported", en, FALLBACK)).toMatch(/^This computer's processor is too old/);
    expect(translateBackendError({ code: "network_error" }, fa, FALLBACK)).toBe(fa("backendErrors.networkError"));
    expect(fa("backendErrors.networkError")).toMatch(/^دسترسی به سرورهای Korvane/);
  });

  it("native codes: those with a text show it, the others the caller's fallback", () => {
    expect(nativeCodes).toHaveLength(16);
    for (const code of nativeCodes) {
      const text = translateBackendError(code, en, FALLBACK);
      if (NATIVE_WITHOUT_TEXT.includes(code)) expect(text, code).toBe(FALLBACK);
      else expect(text, code).toBe(en(backendErrorKeys.get(code)!));
    }
  });

  it("personal preset codes show their own texts, not the upscale model hint", () => {
    const invalidInput = en("backendErrors.invalidInput");
    for (const code of ["personal_preset_invalid", "personal_preset_limit", "personal_preset_conflict"]) {
      const text = translateBackendError({ code, ok: false }, en, FALLBACK);
      expect(text, code).not.toBe(invalidInput);
      expect(text, code).toBe(en(`personalPresets.errors.${code}`));
    }
    expect(translateBackendError({ code: "personal_preset_limit" }, en, FALLBACK)).toBe(
      "You have reached the limit of 50 personal presets.",
    );
  });

  it("anything that is not exactly a known code gives the fallback", () => {
    const cases: unknown[] = [
      "Busy",
      "busy ",
      "busy: worker",
      "network_error_extra",
      "constructor",
      "toString",
      "__proto__",
      "Window not found",
      "",
      null,
      undefined,
      42,
      {},
      { code: 7 },
      { code: null },
      { message: "busy" },
      ["busy"],
    ];
    for (const error of cases) expect(translateBackendError(error, en, FALLBACK), String(error)).toBe(FALLBACK);
  });

  it("a failure shown as it may arrive: a code as its text or the fallback, a sentence unchanged", () => {
    const sentence = "trim: cannot write /home/ana/clip.mp4: Permission denied";
    const cases: [unknown, string][] = [
      ["busy", en("backendErrors.busy")],
      [new Error("network_error"), en("backendErrors.networkError")],
      [new Error("processing_failed"), FALLBACK],
      ["NO_AUDIO_TRACK", FALLBACK],
      [" storage_error ", FALLBACK],
      [new Error(sentence), sentence],
      [sentence, sentence],
      [new Error("  "), FALLBACK],
      [{ code: "busy" }, FALLBACK],
      [undefined, FALLBACK],
    ];
    for (const [error, shown] of cases) expect(failureTextOf(error, en, FALLBACK), String(error)).toBe(shown);
    expect(failureTextOf("busy", fa, FALLBACK)).toBe(fa("backendErrors.busy"));
  });

  it("reads the code from a text or from an object's text field only", () => {
    expect(errorCodeOf("busy")).toBe("busy");
    expect(errorCodeOf(Object.assign(new Error("Generation failed"), { code: "generation_failed" }))).toBe(
      "generation_failed",
    );
    expect(errorCodeOf({ ok: false, code: "invalid_api_key" })).toBe("invalid_api_key");
    expect(errorCodeOf(new Error("busy"))).toBeNull();
    expect(errorCodeOf({ code: 500 })).toBeNull();
  });
});
