// A test device for the texts a user sees: a pseudo-language whose every catalogue text is
// marked and wrapped in right-to-left marks, and a scan of the rendered page that reports each
// shown text carrying a Latin word without the mark (a text that never went through the
// catalogue) and each filled-in value that is not isolated. The pseudo-language is built here
// from the English catalogue and given to the engine under a real right-to-left code; it is not
// one of the languages a user can pick.

import { FSI, PDI } from "@/i18n";

const RLM = "\u200f";
export const MARK_OPEN = `${RLM}⟦`;
export const MARK_CLOSE = `⟧${RLM}`;
const LRI = "\u2066";
const RLI = "\u2067";

// Latin letters and digits of a text become Hebrew letters, so that what is left of the Latin
// script inside a marked text can only be a value that was filled in.
const HEBREW = "אבגדהוזחטיכלמנסעפצקרשתךםןףץ";
const pseudo_char = (c: string) => {
  const code = c.charCodeAt(0);
  if (c >= "a" && c <= "z") return HEBREW[(code - 97) % HEBREW.length];
  if (c >= "A" && c <= "Z") return HEBREW[(code - 65) % HEBREW.length];
  if (c >= "0" && c <= "9") return HEBREW[(code - 48 + 10) % HEBREW.length];
  return c;
};

export function pseudo_text(text: string): string {
  const body = text
    .split(/(\{\{[^}]+\}\})/)
    .map((part, index) => (index % 2 === 1 ? part : part.replace(/[A-Za-z0-9]/g, pseudo_char)))
    .join("");
  return MARK_OPEN + body + MARK_CLOSE;
}

export function pseudo_bundle(bundle: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(
    Object.entries(bundle).map(([key, value]) => [
      key,
      typeof value === "string" ? pseudo_text(value) : pseudo_bundle(value as Record<string, unknown>),
    ]),
  );
}

// A name that reads the same in every language, shown as it is: the words (or whole names,
// for names made of common words) and why they may stand unmarked.
export interface AllowedNames {
  names: readonly string[];
  reason: string;
}

export interface Find {
  where: string;
  text: string;
  problem:
    | "not from the catalogue"
    | "value not isolated"
    | "value beside a text, not isolated"
    | "pair of values not isolated"
    | "interface text inside an English block"
    | "sentence laid out left to right";
}

// Where a text stands: in the page's flow; in an element that shows a value in its own
// direction (bdi), or left to right (dir="ltr"); in one that takes its direction from what it
// shows (dir="auto", for texts that arrive from the server or the native side); in a block of
// another language.
type Context = "page" | "value" | "ltr" | "auto" | "foreign";

// The text at depth 0, with each isolated run (FSI, LRI or RLI … PDI) replaced by one blank.
// An isolate left open by the end of the text runs to its end.
function outside_isolates(text: string): string {
  let depth = 0;
  let out = "";
  for (const c of text) {
    if (c === FSI || c === LRI || c === RLI) {
      if (depth === 0) out += " ";
      depth++;
    } else if (c === PDI) depth = Math.max(0, depth - 1);
    else if (depth === 0) out += c;
  }
  return out;
}

// Splits a text into its marked (catalogue) parts and the rest. A part of a text cut from a
// catalogue text in code may carry only an opening or only a closing mark.
function split_marked(text: string): { marked: string[]; rest: string } {
  const marked: string[] = [];
  let rest = "";
  let inside = false;
  let i = 0;
  const closeAt = text.indexOf(MARK_CLOSE);
  const openAt = text.indexOf(MARK_OPEN);
  if (closeAt !== -1 && (openAt === -1 || closeAt < openAt)) inside = true;
  let current = "";
  while (i < text.length) {
    if (!inside && text.startsWith(MARK_OPEN, i)) {
      inside = true;
      current = "";
      i += MARK_OPEN.length;
    } else if (inside && text.startsWith(MARK_CLOSE, i)) {
      inside = false;
      marked.push(current);
      i += MARK_CLOSE.length;
    } else {
      if (inside) current += text[i];
      else rest += text[i];
      i++;
    }
  }
  if (inside) marked.push(current);
  return { marked, rest };
}

const LATIN_WORD = /[A-Za-z]{2,}/;
const SENTENCE_END = /[.…!?:]$/;
const LATIN_OR_DIGIT = /[A-Za-z0-9]/;
// Two numbers joined by a sign of the neutral kind read in the wrong order in a right-to-left
// line ("4096×3072" as "3072×4096", "3 / 5" as "5 / 3"); joined by ":" "." "," or a "/"
// without blanks they stay one number. A number, a blank and its unit reads unit first
// ("MB 109").
const REVERSIBLE_PAIR = /\d\s*[×–—]\s*\d|\d\s+\/\s+\d/;
const VALUE_WITH_UNIT = /\d\s+[A-Za-z]/;

const escape_all = (texts: readonly string[]) => texts.map((text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
const longest_first = (texts: readonly string[]) => [...texts].sort((a, b) => b.length - a.length);

export class TextScanner {
  private readonly allowed: RegExp | null;
  private readonly arriving: RegExp | null;

  // `arriving`: the texts the fixture's server and native side send, which a view shows as
  // they arrive, in an element that takes their direction (dir="auto").
  constructor(allowed: readonly AllowedNames[], arriving: readonly string[] = []) {
    const names = escape_all(longest_first(allowed.flatMap((entry) => entry.names)));
    this.allowed = names.length > 0 ? new RegExp(`(?<![A-Za-z])(?:${names.join("|")})(?![A-Za-z])`, "g") : null;
    const texts = escape_all(longest_first(arriving));
    this.arriving = texts.length > 0 ? new RegExp(texts.join("|"), "g") : null;
  }

  private without_names(text: string): string {
    return this.allowed ? text.replace(this.allowed, " ") : text;
  }

  // The problems of one shown text in its context.
  check(text: string, context: Context = "page", attribute = false): Find["problem"][] {
    const problems: Find["problem"][] = [];
    const { marked, rest } = split_marked(outside_isolates(text));
    if (marked.some((part) => LATIN_OR_DIGIT.test(part))) problems.push("value not isolated");
    if (context === "foreign") {
      if (marked.length > 0) problems.push("interface text inside an English block");
      return problems;
    }
    // A row laid out left to right may hold words of the page's language; a sentence there
    // shows its full stop or ellipsis at its start.
    if (context === "ltr" && !attribute && marked.some((part) => SENTENCE_END.test(part.trim()))) {
      problems.push("sentence laid out left to right");
    }
    if (context === "value" || context === "ltr") return problems;
    const shown = context === "auto" && this.arriving ? rest.replace(this.arriving, " ") : rest;
    const withoutNames = this.without_names(shown);
    if (LATIN_WORD.test(withoutNames)) problems.push("not from the catalogue");
    if (context === "auto") return problems;
    if (marked.length > 0 && LATIN_OR_DIGIT.test(withoutNames)) problems.push("value beside a text, not isolated");
    if (REVERSIBLE_PAIR.test(rest) || VALUE_WITH_UNIT.test(withoutNames)) problems.push("pair of values not isolated");
    return problems;
  }

  // Every text shown under `root`: text nodes and the attributes a user sees or hears.
  scan(root: Element, describe: (element: Element) => string = describe_element): Find[] {
    const html = root.ownerDocument.documentElement;
    const page = { language: html.lang, rtl: html.dir === "rtl" };
    const finds: Find[] = [];
    const add = (where: string, text: string, problems: Find["problem"][]) => {
      for (const problem of problems) finds.push({ where, text: text.trim(), problem });
    };
    const visit = (element: Element, around: Context) => {
      if (SKIPPED.has(element.tagName.toLowerCase()) || element.hasAttribute("hidden")) return;
      const here = context_of(element, around, page);
      for (const name of SHOWN_ATTRIBUTES) {
        const value = element.getAttribute(name);
        if (value) add(`${describe(element)} [${name}]`, value, this.check(value, here, true));
      }
      // Text nodes beside each other in one element are laid out as one line.
      const texts = [...element.childNodes].filter((node) => node.nodeType === 3).map((node) => node.textContent ?? "");
      const joined = texts.join("");
      if (joined.trim() !== "") add(describe(element), joined, this.check(joined, here));
      for (const child of element.children) visit(child, here);
    };
    visit(root, "page");
    return finds;
  }
}

const SKIPPED = new Set(["script", "style", "template", "noscript", "textarea"]);
const SHOWN_ATTRIBUTES = ["title", "aria-label", "placeholder", "alt"] as const;

// A value stays a value; a language attribute starts a block of its language (the page's
// own, inside a foreign block, starts the page again); dir="auto" holds an arriving text.
function context_of(element: Element, around: Context, page: { language: string; rtl: boolean }): Context {
  if (around === "value" || around === "ltr") return around;
  const dir = element.getAttribute("dir");
  const lang = element.getAttribute("lang");
  if (lang !== null && lang !== page.language) return "foreign";
  const base: Context = lang !== null ? "page" : around;
  if (element.tagName.toLowerCase() === "bdi") return "value";
  if (dir === "ltr" && page.rtl) return base === "foreign" ? "foreign" : "ltr";
  // Inside a foreign block, a text that takes its own direction may be of either language.
  if (dir === "auto") return base === "foreign" ? "value" : "auto";
  return base;
}

export function describe_element(element: Element): string {
  const path: string[] = [];
  for (let at: Element | null = element; at && path.length < 4; at = at.parentElement) {
    const slot = at.getAttribute("data-slot");
    path.unshift(slot ? `${at.tagName.toLowerCase()}[${slot}]` : at.tagName.toLowerCase());
    if (slot) break;
  }
  return path.join(" > ");
}
