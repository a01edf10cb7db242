// Expands the compact key list catalogue-keys.txt into the key manifest that the catalogue
// check compares every language against. Run from web/: node scripts/catalogue-keys.mjs

import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const SCRIPTS_DIR = dirname(fileURLToPath(import.meta.url));
const GRAMMAR_FILE = join(SCRIPTS_DIR, "catalogue-keys.txt");
const MANIFEST_FILE = join(SCRIPTS_DIR, "../src/i18n/catalogue-keys.json");
const KEY_PATTERN = /^[A-Za-z0-9_.-]+$/;

const list = (text) => text.split(",").map((item) => item.trim()).filter(Boolean);

// "<preset>: <axis> (<option>, …); <axis> (…) | <preset>: …" with the axis and option key patterns.
function expandTree(text, axisPattern, optionPattern, lineNo) {
  const keys = [];
  for (const presetText of text.split("|")) {
    const colon = presetText.indexOf(":");
    if (colon < 0) throw new Error(`line ${lineNo}: preset without axes: ${presetText.trim()}`);
    const preset = presetText.slice(0, colon).trim();
    keys.push(`${preset}.label`);
    for (const axisText of presetText.slice(colon + 1).split(";")) {
      const match = /^\s*([^\s(]+)\s*\(([^)]*)\)\s*$/.exec(axisText);
      if (!match) throw new Error(`line ${lineNo}: unreadable axis: ${axisText.trim()}`);
      const [, axis, options] = match;
      keys.push(`${preset}.${axisPattern.replaceAll("{axis}", axis)}`);
      for (const option of list(options)) {
        keys.push(`${preset}.${optionPattern.replaceAll("{axis}", axis).replaceAll("{option}", option)}`);
      }
    }
  }
  return keys;
}

// Returns { <namespace>: [key, …] } in the order of the list; throws on any count that does not
// match, on a repeated key, and on a key that is also the prefix of another.
export function expandCatalogueKeys(grammar) {
  const namespaces = {};
  const totals = {};
  let current = null;
  const groupCounts = new Map();
  const groupKeys = new Map();

  grammar.split("\n").forEach((raw, index) => {
    const lineNo = index + 1;
    const line = raw.trim();
    if (!line || line.startsWith("#")) return;
    const header = /^@(\S+)\s+(\d+)\s+(\d+)$/.exec(line);
    if (header) {
      current = header[1];
      namespaces[current] = [];
      totals[current] = { keys: Number(header[2]), groups: Number(header[3]) };
      return;
    }
    if (!current) throw new Error(`line ${lineNo}: key line before any namespace`);
    const match = /^(\S+)(?:\s+\((\d+)\))?(?:\s+tree\s+(\S+)\s+(\S+))?:\s*(.*)$/.exec(line);
    if (!match) throw new Error(`line ${lineNo}: unreadable line`);
    const [, group, count, axisPattern, optionPattern, body] = match;
    const id = `${current}:${group}`;
    if (count !== undefined) {
      if (groupCounts.has(id)) throw new Error(`line ${lineNo}: second count for ${group}`);
      groupCounts.set(id, Number(count));
    }
    const relative = axisPattern ? expandTree(body, axisPattern, optionPattern, lineNo) : list(body);
    const keys = relative.map((key) => `${group}.${key}`);
    groupKeys.set(id, [...(groupKeys.get(id) ?? []), ...keys]);
    namespaces[current].push(...keys);
  });

  for (const [id, keys] of groupKeys) {
    if (!groupCounts.has(id)) throw new Error(`${id}: no count given`);
    if (groupCounts.get(id) !== keys.length) {
      throw new Error(`${id}: ${keys.length} keys, the list says ${groupCounts.get(id)}`);
    }
  }
  for (const [ns, keys] of Object.entries(namespaces)) {
    const groups = new Set(keys.map((key) => key.split(".")[0]));
    if (keys.length !== totals[ns].keys || groups.size !== totals[ns].groups) {
      throw new Error(`${ns}: ${keys.length} keys in ${groups.size} groups, the header says ${totals[ns].keys} in ${totals[ns].groups}`);
    }
    const seen = new Set();
    for (const key of keys) {
      if (!KEY_PATTERN.test(key)) throw new Error(`${ns}: key with a character outside [A-Za-z0-9_.-]: ${key}`);
      if (seen.has(key)) throw new Error(`${ns}: repeated key ${key}`);
      seen.add(key);
    }
    for (const key of keys) {
      const parts = key.split(".");
      for (let i = 1; i < parts.length; i++) {
        const prefix = parts.slice(0, i).join(".");
        if (seen.has(prefix)) throw new Error(`${ns}: ${prefix} is a text and also holds ${key}`);
      }
    }
  }
  return namespaces;
}

export function readCatalogueGrammar() {
  return readFileSync(GRAMMAR_FILE, "utf8");
}

export function manifestText(namespaces) {
  return `${JSON.stringify(namespaces, null, 2)}\n`;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const namespaces = expandCatalogueKeys(readCatalogueGrammar());
  writeFileSync(MANIFEST_FILE, manifestText(namespaces));
  for (const [ns, keys] of Object.entries(namespaces)) console.log(`${ns}: ${keys.length} keys`);
}
