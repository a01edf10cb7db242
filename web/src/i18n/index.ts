export { i18n, applyLanguage, loadVideoStrings, loadAudioStrings, DEFAULT_LANGUAGE } from "./engine";
export { FSI, PDI, UNISOLATED, isolate, with_isolated_value_runs } from "./isolation";
export { type LanguageMeta, type TextDirection, supportedLanguages, languageDirection } from "./languages";
export { type TextBlockAttributes, useAudioTextBlock, useDirection, useDocumentLanguage, useVideoStrings, useAudioStrings } from "./hooks";
export { backendErrorKeys, errorCodeOf, failureTextOf, translateBackendError } from "./backend-errors";
