// Gathers the "@row" lines the benches printed (in the files named, or standard input) into one
// table: row, ours, baseline, ratio, target, met or missed. A bench that ended without its
// rows is named below the table.
//   node bench/table.mjs bench-output.log
import { readFileSync } from "node:fs";

const files = process.argv.slice(2);
const text = files.length ? files.map((f) => readFileSync(f, "utf8")).join("\n") : readFileSync(0, "utf8");
const rows = [];
const silent = [];
let bench = null;
let rowsOfBench = 0;
for (const line of text.split("\n")) {
  if (line.startsWith("== ")) {
    if (bench && rowsOfBench === 0) silent.push(bench);
    bench = line.slice(3).trim();
    rowsOfBench = 0;
    continue;
  }
  if (!line.startsWith("@row\t")) continue;
  rowsOfBench++;
  const [, name, unit, ours, oursMin, oursMax, base, baseMin, baseMax, ratio, target, turns] = line.split("\t");
  if (unit === "failed") {
    rows.push([name, "failed", "", "", "", "missed"]);
    continue;
  }
  const r = Number(ratio);
  rows.push([
    name,
    `${ours} ${unit} (${oursMin}-${oursMax})`,
    `${base} ${unit} (${baseMin}-${baseMax})`,
    r.toFixed(3),
    Number(target) > 0 ? `<= ${target}` : "-",
    `${Number(target) > 0 ? (r <= Number(target) ? "met" : "missed") : "shown"} (${turns} turns)`,
  ]);
}
if (bench && rowsOfBench === 0) silent.push(bench);

const head = ["row", "ours median (min-max)", "baseline median (min-max)", "ratio", "target", "result"];
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (cells) => "| " + cells.map((c, i) => c.padEnd(widths[i])).join(" | ") + " |";
console.log(line(head));
console.log("|" + widths.map((w) => "-".repeat(w + 2)).join("|") + "|");
for (const r of rows) console.log(line(r));
const missed = rows.filter((r) => r[5].startsWith("missed")).length;
console.log(`${rows.length} rows, ${rows.length - missed} met, ${missed} missed`);
for (const b of silent) console.log(`no rows from ${b}`);
