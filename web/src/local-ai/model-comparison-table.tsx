// The table of a tool's local model tiers: size, speed and quality side by side, one row
// chosen.

import { CheckIcon } from "lucide-react";
import type { KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/utils";
import type { ModelTier } from "@/state/settings-store";

export type ModelSpeed = "Fast" | "Balanced" | "Slower";
export type ModelQuality = "Good" | "Better" | "Best";

export interface ModelComparisonRow {
  tier: ModelTier;
  label: string;
  sizeLabel: string;
  speed: ModelSpeed;
  quality: ModelQuality;
}

const SPEED_KEYS: Readonly<Record<ModelSpeed, string>> = {
  Fast: "common.fast",
  Balanced: "common.balanced",
  Slower: "common.slower",
};

const QUALITY_KEYS: Readonly<Record<ModelQuality, string>> = {
  Good: "common.good",
  Better: "common.better",
  Best: "common.best",
};

// The two rows of the tiered tools, given their files' size labels.
export function tier_rows(
  t: (key: string) => string,
  sizes: Readonly<Record<ModelTier, string>>,
): ModelComparisonRow[] {
  return [
    { tier: "fast", label: t("common.fast"), sizeLabel: sizes.fast, speed: "Fast", quality: "Good" },
    { tier: "quality", label: t("common.quality"), sizeLabel: sizes.quality, speed: "Slower", quality: "Best" },
  ];
}

export interface ModelComparisonTableProps {
  rows: readonly ModelComparisonRow[];
  selected: ModelTier;
  onSelect: (tier: ModelTier) => void;
}

export function ModelComparisonTable({ rows, selected, onSelect }: ModelComparisonTableProps) {
  const { t } = useTranslation();
  const onKeyDown = (event: KeyboardEvent, tier: ModelTier) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    onSelect(tier);
  };
  return (
    <table data-slot="model-comparison-table" className="w-full border-collapse text-sm">
      <thead>
        <tr className="border-b text-xs text-muted-foreground">
          <th className="w-6" />
          <th className="py-1.5 text-start font-medium">{t("common.model")}</th>
          <th className="py-1.5 text-start font-medium">{t("common.size")}</th>
          <th className="py-1.5 text-start font-medium">{t("common.speed")}</th>
          <th className="py-1.5 text-start font-medium">{t("common.quality")}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((row) => {
          const chosen = row.tier === selected;
          return (
            <tr
              key={row.tier}
              tabIndex={0}
              aria-selected={chosen}
              data-selected={chosen ? "true" : undefined}
              onClick={() => onSelect(row.tier)}
              onKeyDown={(event) => onKeyDown(event, row.tier)}
              className={cn(
                "cursor-pointer border-b outline-none last:border-b-0 focus-visible:ring-[3px] focus-visible:ring-ring/50",
                chosen ? "bg-brand-soft" : "hover:bg-muted",
              )}
            >
              <td className="py-2 ps-1">{chosen && <CheckIcon aria-hidden="true" className="size-4 text-brand" />}</td>
              <td className="py-2 font-medium">{row.label}</td>
              <td className="py-2 tabular-nums">
                <span dir="ltr">{row.sizeLabel}</span>
              </td>
              <td className="py-2">{t(SPEED_KEYS[row.speed])}</td>
              <td className="py-2">{t(QUALITY_KEYS[row.quality])}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
