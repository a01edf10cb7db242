#!/usr/bin/env node
// Checks that the interface's embedded typeface draws every character of the translation
// catalogue (locales/<language>/*.json). The stylesheet declares the typeface as several
// subset files, each with a unicode-range; a character that no subset's range takes, or that
// the chosen subset's file holds no glyph for, is drawn by a system font instead: a mark such
// as a tanwin then sits off the baseline of the letters around it.
//   node scripts/check-font-coverage.mjs        (exit code 1 and one line per miss)
// Scripts that the typeface does not draw at all (Cyrillic) are left to the system font.

import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { brotliDecompressSync } from "node:zlib";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const stylesheet = path.join(root, "web/src/styles/index.css");

// Code points no subset is meant to draw: the system font's by design.
const SYSTEM_FONT_RANGES = [[0x0400, 0x052f]];

// ---- the stylesheet's font faces

// The font stylesheets the interface's stylesheet imports from packages.
function importedFontSheets() {
  const require = createRequire(path.join(root, "web/package.json"));
  return [...readFileSync(stylesheet, "utf8").matchAll(/@import\s+"(@fontsource[^"]+\.css)"/g)].map((m) => require.resolve(m[1]));
}

// "U+6??", "U+200C-200E", "U+204F" → [from, to] pairs.
export function parseUnicodeRange(text) {
  return text.split(",").map((part) => {
    const range = part.trim().replace(/^U\+/i, "");
    if (range.includes("?")) return [parseInt(range.replace(/\?/g, "0"), 16), parseInt(range.replace(/\?/g, "F"), 16)];
    const [from, to = from] = range.split("-");
    return [parseInt(from, 16), parseInt(to, 16)];
  });
}

function fontFaces(sheet) {
  const css = readFileSync(sheet, "utf8");
  return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => {
    const url = /url\(\s*['"]?([^'")]+)['"]?\s*\)/.exec(body)?.[1];
    const range = /unicode-range:\s*([^;]+);/.exec(body)?.[1];
    if (!url) throw new Error(`${sheet}: a font face without a file`);
    const file = path.resolve(path.dirname(sheet), url);
    return { file, ranges: range ? parseUnicodeRange(range) : [[0, 0x10ffff]], glyphs: cmapOf(readFileSync(file)) };
  });
}

// ---- WOFF2 → the code points its cmap maps to a glyph

// The table tags a WOFF2 directory names by index (flags & 63).
const KNOWN_TAGS = [
  "cmap", "head", "hhea", "hmtx", "maxp", "name", "OS/2", "post", "cvt ", "fpgm", "glyf", "loca", "prep", "CFF ", "VORG", "EBDT",
  "EBLC", "gasp", "hdmx", "kern", "LTSH", "PCLT", "VDMX", "vhea", "vmtx", "BASE", "GDEF", "GPOS", "GSUB", "EBSC", "JSTF", "MATH",
  "CBDT", "CBLC", "COLR", "CPAL", "SVG ", "sbix", "acnt", "avar", "bdat", "bloc", "bsln", "cvar", "fdsc", "feat", "fmtx", "fvar",
  "gvar", "hsty", "just", "lcar", "mort", "morx", "opbd", "prop", "trak", "Zapf", "Silf", "Glat", "Gloc", "Feat", "Sill",
];

function woff2Table(bytes, wanted) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0) !== 0x774f4632) throw new Error("not a WOFF2 file");
  const tableCount = view.getUint16(12);
  const compressedLength = view.getUint32(20);
  let at = 48;
  const base128 = () => {
    let value = 0;
    for (let i = 0; i < 5; i++) {
      const byte = bytes[at++];
      value = value * 128 + (byte & 0x7f);
      if (!(byte & 0x80)) return value;
    }
    throw new Error("bad UIntBase128");
  };
  const tables = [];
  for (let i = 0; i < tableCount; i++) {
    const flags = bytes[at++];
    const tag = (flags & 0x3f) === 0x3f ? String.fromCharCode(...bytes.subarray(at, (at += 4))) : KNOWN_TAGS[flags & 0x3f];
    const transform = flags >> 6;
    const length = base128();
    // glyf and loca are stored transformed unless their version is 3; other tables only with a non-zero version.
    const transformed = tag === "glyf" || tag === "loca" ? transform !== 3 : transform !== 0;
    tables.push({ tag, length: transformed ? base128() : length });
  }
  const data = brotliDecompressSync(bytes.subarray(at, at + compressedLength));
  let offset = 0;
  for (const { tag, length } of tables) {
    if (tag === wanted) return data.subarray(offset, offset + length);
    offset += length;
  }
  throw new Error(`no ${wanted} table`);
}

function cmapOf(bytes) {
  const cmap = woff2Table(bytes, "cmap");
  const view = new DataView(cmap.buffer, cmap.byteOffset, cmap.byteLength);
  const mapped = new Set();
  for (let i = 0; i < view.getUint16(2); i++) {
    const sub = view.getUint32(4 + i * 8 + 4);
    const format = view.getUint16(sub);
    if (format === 4) {
      const segments = view.getUint16(sub + 6) / 2;
      const ends = sub + 14;
      const starts = ends + segments * 2 + 2;
      const deltas = starts + segments * 2;
      const offsets = deltas + segments * 2;
      for (let s = 0; s < segments; s++) {
        const start = view.getUint16(starts + 2 * s);
        const end = view.getUint16(ends + 2 * s);
        const delta = view.getInt16(deltas + 2 * s);
        const rangeOffset = view.getUint16(offsets + 2 * s);
        for (let c = start; c <= end && c !== 0xffff; c++) {
          let glyph = rangeOffset === 0 ? c : view.getUint16(offsets + 2 * s + rangeOffset + 2 * (c - start));
          if (rangeOffset !== 0 && glyph === 0) continue;
          glyph = (glyph + delta) & 0xffff;
          if (glyph !== 0) mapped.add(c);
        }
      }
    } else if (format === 12) {
      for (let g = 0; g < view.getUint32(sub + 12); g++) {
        const first = view.getUint32(sub + 16 + g * 12);
        const last = view.getUint32(sub + 20 + g * 12);
        for (let c = first; c <= last; c++) mapped.add(c);
      }
    }
  }
  return mapped;
}

// ---- the catalogue

function* texts(value, key) {
  if (typeof value === "string") yield [key, value];
  else if (value && typeof value === "object") for (const [k, v] of Object.entries(value)) yield* texts(v, key ? `${key}.${k}` : k);
}

function catalogueTexts() {
  const folder = path.join(root, "locales");
  const found = [];
  for (const language of readdirSync(folder)) {
    for (const name of readdirSync(path.join(folder, language)).filter((n) => n.endsWith(".json"))) {
      const json = JSON.parse(readFileSync(path.join(folder, language, name), "utf8"));
      for (const [key, text] of texts(json, "")) found.push({ where: `${language}/${name} ${key}`, text });
    }
  }
  return found;
}

// ---- the check

const inRanges = (ranges, c) => ranges.some(([from, to]) => c >= from && c <= to);

export function misses(faces, entries) {
  const lines = [];
  for (const { where, text } of entries) {
    for (const char of new Set(text)) {
      const c = char.codePointAt(0);
      if (c < 0x20 || inRanges(SYSTEM_FONT_RANGES, c)) continue;
      const taking = faces.filter((face) => inRanges(face.ranges, c));
      const hex = `U+${c.toString(16).toUpperCase().padStart(4, "0")}`;
      if (taking.length === 0) lines.push(`${where}: ${hex} "${char}" lies outside every subset's unicode-range`);
      else if (!taking.some((face) => face.glyphs.has(c)))
        lines.push(`${where}: ${hex} "${char}" has no glyph in ${taking.map((face) => path.basename(face.file)).join(", ")}`);
    }
  }
  return lines;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const faces = importedFontSheets().flatMap(fontFaces);
  if (faces.length === 0) throw new Error(`${stylesheet} imports no font faces`);
  const entries = catalogueTexts();
  const found = misses(faces, entries);
  for (const line of found) console.error(line);
  console.log(`font coverage: ${entries.length} catalogue texts against ${faces.length} subsets, ${found.length} characters drawn by a system font`);
  process.exitCode = found.length === 0 ? 0 : 1;
}
