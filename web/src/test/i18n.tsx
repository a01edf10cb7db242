// The shell's tests name the English engine by these names.
export { englishI18n as testI18n, WithEnglish as WithTranslations } from "./english";
