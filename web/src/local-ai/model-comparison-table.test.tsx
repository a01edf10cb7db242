import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { WithEnglish, englishI18n } from "@/test/english";
import { type ModelComparisonRow, ModelComparisonTable, tier_rows } from "./model-comparison-table";

const t = (key: string) => englishI18n.t(key);

function cellsOf(row: HTMLElement): string[] {
  return within(row)
    .getAllByRole("cell")
    .map((cell) => cell.textContent ?? "");
}

describe("ModelComparisonTable", () => {
  it("shows the tiers' size, speed and quality under the four headings, with the chosen row marked", () => {
    const onSelect = vi.fn();
    const rows: ModelComparisonRow[] = tier_rows(t, { fast: "109 MB", quality: "467 MB" });
    render(
      <WithEnglish>
        <ModelComparisonTable rows={rows} selected="quality" onSelect={onSelect} />
      </WithEnglish>,
    );
    expect(screen.getAllByRole("columnheader").map((th) => th.textContent)).toEqual(["", "Model", "Size", "Speed", "Quality"]);
    const [fast, quality] = screen.getAllByRole("row").slice(1);
    expect(cellsOf(fast!)).toEqual(["", "Fast", "109 MB", "Fast", "Good"]);
    expect(cellsOf(quality!)).toEqual(["", "Quality", "467 MB", "Slower", "Best"]);
    expect([fast!.getAttribute("aria-selected"), quality!.getAttribute("aria-selected")]).toEqual(["false", "true"]);
    expect([fast!.querySelector("svg"), quality!.querySelector("svg")].map(Boolean)).toEqual([false, true]);

    fireEvent.click(fast!);
    fireEvent.keyDown(quality!, { key: "Enter" });
    fireEvent.keyDown(quality!, { key: "a" });
    expect(onSelect.mock.calls).toEqual([["fast"], ["quality"]]);
  });

  it("names the middle speed and quality by their own texts", () => {
    render(
      <WithEnglish>
        <ModelComparisonTable
          rows={[{ tier: "fast", label: "Middle", sizeLabel: "200 MB", speed: "Balanced", quality: "Better" }]}
          selected="quality"
          onSelect={() => undefined}
        />
      </WithEnglish>,
    );
    expect(cellsOf(screen.getAllByRole("row")[1]!)).toEqual(["", "Middle", "200 MB", "Balanced", "Better"]);
  });
});
