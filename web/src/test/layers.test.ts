// The web table of docs/architecture.md and the layer list that the dependency check is built
// from (scripts/layers.mjs) name the same folders, in the same order, with the same uses.

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { ARCHITECTURE_FILE, LAYERS, LEVELS, allowed_folders } from "../../scripts/layers.mjs";

interface TableRow {
  folder: string;
  uses: string[] | "everything";
}

// The rows of the first table under "## The web interface": the folder of the first column,
// and the folders (`name/`) named in the last; "the levels" stands for every level, and
// "everything" for every folder.
function web_table(markdown: string): TableRow[] {
  const section = markdown.slice(markdown.indexOf("## The web interface"));
  const lines = section.split("\n");
  const start = lines.findIndex((line) => line.startsWith("|"));
  const rows: TableRow[] = [];
  for (const line of lines.slice(start + 2)) {
    if (!line.startsWith("|")) break;
    const cells = line.split("|").slice(1, -1).map((cell) => cell.trim());
    const folder = /^`([^`]+\/)`$/.exec(cells[0])?.[1] ?? cells[0];
    const last = cells[cells.length - 1];
    if (last.startsWith("everything")) {
      rows.push({ folder, uses: "everything" });
      continue;
    }
    const named = [...last.matchAll(/`([a-z0-9/-]+\/)`/g)].map((match) => match[1]);
    rows.push({ folder, uses: /\bthe levels\b/.test(last) ? [...LEVELS, ...named] : named });
  }
  return rows;
}

describe("the layer list", () => {
  it("is the web table of the architecture document", () => {
    const table = web_table(readFileSync(ARCHITECTURE_FILE, "utf8"));
    expect(table).toEqual(LAYERS.map((layer) => ({ folder: layer.folder, uses: allowed_folders(layer) })));
  });

  it("lists every folder after the folders it uses", () => {
    LAYERS.forEach((layer, index) => {
      const uses = allowed_folders(layer);
      if (uses === "everything") return;
      const earlier = LAYERS.slice(0, index).map((before) => before.folder);
      expect({ folder: layer.folder, later: uses.filter((used) => !earlier.includes(used)) }).toEqual({ folder: layer.folder, later: [] });
    });
  });
});
