export { i18n, applyLanguage, loadVideoStrings, DEFAULT_LANGUAGE } from "./engine";
export { type LanguageMeta, type TextDirection, supportedLanguages, languageDirection } from "./languages";
export { useDirection, useDocumentLanguage, useVideoStrings } from "./hooks";
export { backendErrorKeys, errorCodeOf, translateBackendError } from "./backend-errors";
