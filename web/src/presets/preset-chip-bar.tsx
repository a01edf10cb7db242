// The chip bar of the "Presets" group: the buttons that open the library and the personal
// presets, and one chip per active preset with its remove button.

import { X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";

export interface PresetChip {
  // "preset:<id>" or "personal:<id>".
  key: string;
  label: string;
  onRemove: () => void;
}

export interface PresetChipBarProps {
  chips: PresetChip[];
  onBrowse: () => void;
  // Without it there is no "My Presets" button.
  onOpenPersonal: (() => void) | null;
}

export function PresetChipBar({ chips, onBrowse, onOpenPersonal }: PresetChipBarProps) {
  const { t } = useTranslation();
  return (
    <div data-slot="preset-chip-bar" className="flex flex-col gap-2">
      <div className="flex flex-wrap gap-1">
        <Button size="sm" variant="outline" data-action="browse" onClick={onBrowse}>
          {t("presetLibrary.browse")}
        </Button>
        {onOpenPersonal && (
          <Button size="sm" variant="outline" data-action="personal" onClick={onOpenPersonal}>
            {t("personalPresets.title")}
          </Button>
        )}
      </div>
      {chips.length > 0 && (
        <ul className="flex flex-wrap gap-1">
          {chips.map((chip) => (
            <li
              key={chip.key}
              data-chip={chip.key}
              className="inline-flex max-w-full items-center gap-1 rounded-full border border-brand-border-soft bg-brand-soft py-0.5 ps-2 pe-0.5 text-[11px] text-brand"
            >
              <span className="truncate" data-slot="chip-label">
                {chip.label}
              </span>
              <button
                type="button"
                aria-label={t("presetLibrary.removeChip", { label: chip.label })}
                title={t("presetLibrary.removeChip", { label: chip.label })}
                className="rounded-full p-0.5 hover:bg-brand/15"
                onClick={chip.onRemove}
              >
                <X className="size-3" aria-hidden />
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
