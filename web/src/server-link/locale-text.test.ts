import { describe, expect, it } from "vitest";
import { format_megabytes } from "@/lib/format-megabytes";
import { progress_percent } from "./app-update-phase-store";
import { is_openable_server_url } from "./external-link";
import { locale_text_direction, pick_locale_text } from "./locale-text";

describe("pick_locale_text", () => {
  it.each<{ map: Record<string, string> | undefined; language: string; text: string; locale: string }>([
    { map: undefined, language: "en", text: "", locale: "" },
    { map: {}, language: "en", text: "", locale: "" },
    { map: { de: "Hallo", en: "Hello" }, language: "pt", text: "Hello", locale: "en" },
    { map: { de: "Hallo" }, language: "pt", text: "Hallo", locale: "de" },
    { map: { pt: "Olá", en: "Hello" }, language: "pt-BR", text: "Olá", locale: "pt" },
    { map: { "pt-BR": "Oi", pt: "Olá" }, language: "pt-BR", text: "Oi", locale: "pt-BR" },
    { map: { fa: "", en: "Hello" }, language: "fa", text: "Hello", locale: "en" },
    { map: { en: "", de: "", fr: "Salut" }, language: "it", text: "Salut", locale: "fr" },
    { map: { en: "", de: "" }, language: "en", text: "", locale: "" },
  ])("$map in $language → $text", ({ map, language, text, locale }) => {
    expect(pick_locale_text(map, language)).toEqual({ text, locale });
  });

  it.each([
    { locale: "fa", dir: "rtl" },
    { locale: "ar", dir: "rtl" },
    { locale: "de", dir: "ltr" },
    { locale: "fa-IR", dir: "ltr" },
    { locale: "xx", dir: "ltr" },
    { locale: "", dir: undefined },
  ])("writes text of $locale $dir", ({ locale, dir }) => {
    expect(locale_text_direction({ text: locale === "" ? "" : "x", locale })).toBe(dir);
  });
});

describe("server addresses", () => {
  it.each([
    { url: "https://korvane.com/news", openable: true },
    { url: "HTTPS://Korvane.com", openable: true },
    { url: "http://korvane.com", openable: false },
    { url: "javascript:alert(1)", openable: false },
    { url: "file:///etc/passwd", openable: false },
    { url: "korvane://activate?key=x", openable: false },
    { url: "https:korvane.com", openable: false },
    { url: "/news", openable: false },
    { url: "news", openable: false },
    { url: " https://korvane.com", openable: false },
    { url: "", openable: false },
    { url: null, openable: false },
  ])("$url openable: $openable", ({ url, openable }) => {
    expect(is_openable_server_url(url)).toBe(openable);
  });
});

describe("download figures", () => {
  it.each([
    { bytes: 0, text: "0.0 MB" },
    { bytes: 1048576, text: "1.0 MB" },
    { bytes: 1572864, text: "1.5 MB" },
    { bytes: 104857600, text: "100.0 MB" },
  ])("$bytes bytes → $text", ({ bytes, text }) => {
    expect(format_megabytes(bytes)).toBe(text);
  });

  it.each([
    { progress: null, percent: 0 },
    { progress: { downloaded: 0, total: 0 }, percent: 0 },
    { progress: { downloaded: 5, total: 0 }, percent: 100 },
    { progress: { downloaded: 1, total: 4 }, percent: 25 },
    { progress: { downloaded: 9, total: 4 }, percent: 100 },
  ])("$progress → $percent %", ({ progress, percent }) => {
    expect(progress_percent(progress)).toBe(percent);
  });
});
