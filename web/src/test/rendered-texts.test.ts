import { afterEach, describe, expect, it } from "vitest";
import { isolate } from "@/i18n";
import { TextScanner, pseudo_text } from "./rendered-texts";

const p = pseudo_text;
const scanner = new TextScanner([{ names: ["Korvane"], reason: "the product's name" }], ["Permission denied"]);

function finds(html: string) {
  document.documentElement.lang = "ar";
  document.documentElement.dir = "rtl";
  document.body.innerHTML = html;
  return scanner.scan(document.body).map((find) => find.problem);
}

afterEach(() => {
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("lang");
  document.documentElement.removeAttribute("dir");
});

describe("the rendered text scan", () => {
  it("turns a catalogue text into marked Hebrew letters but keeps its placeholders", () => {
    expect(p("Saved {{count}} clips.")).toBe("\u200f⟦קאתהד {{count}} גלטעק.⟧\u200f");
  });

  it("tells each kind of fault from a text shown as it should be", () => {
    const cases: [string, string, string[]][] = [
      ["a catalogue text", `<p>${p("Upscale")}</p>`, []],
      ["an English text", "<p>Upscale failed</p>", ["not from the catalogue"]],
      ["an English title", `<button title="Close">${p("Close")}</button>`, ["not from the catalogue"]],
      ["an allowed name", `<p>${p("About")} ${isolate("Korvane")}</p>`, []],
      ["an isolated value", `<p>${p(`Not downloaded yet (${isolate("109 MB")})`)}</p>`, []],
      [
        "a value filled in without isolation",
        `<p>${p("Not downloaded yet (")}109 MB)</p>`,
        ["not from the catalogue", "value beside a text, not isolated", "pair of values not isolated"],
      ],
      ["a Latin value inside a marked text", `<p>\u200f⟦אב /home/ana גד⟧\u200f</p>`, ["value not isolated"]],
      ["a pair of numbers", "<span>4096×3072</span>", ["pair of values not isolated"]],
      ["a number and its unit", "<span>109 MB</span>", ["not from the catalogue", "pair of values not isolated"]],
      ["a spaced fraction", "<span>3 / 5</span>", ["pair of values not isolated"]],
      ["a fraction in a bdi", `<bdi dir="ltr">3 / 5</bdi>`, []],
      ["a server's sentence where it takes its own direction", `<p dir="auto">Permission denied</p>`, []],
      ["a client's English where it takes its own direction", `<p dir="auto">generation failed</p>`, ["not from the catalogue"]],
      ["an English block", `<div lang="en" dir="ltr"><p>Recent jobs</p></div>`, []],
      ["a catalogue text inside an English block", `<div lang="en" dir="ltr"><p>${p("Generating…")}</p></div>`, ["interface text inside an English block"]],
      ["the page's language again inside an English block", `<div lang="en" dir="ltr"><div lang="ar" dir="rtl">${p("Generating…")}</div></div>`, []],
      ["a catalogue sentence laid out left to right", `<p dir="ltr">${p("Starting…")}</p>`, ["sentence laid out left to right"]],
      ["a catalogue word in a left-to-right row", `<div dir="ltr"><button>${p("Pause")}</button></div>`, []],
    ];
    for (const [name, html, expected] of cases) expect(finds(html), name).toEqual(expected);
  });
});
