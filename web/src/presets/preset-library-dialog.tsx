// The preset library: the vertical buttons on top, the categories on one side and the presets
// of the chosen category on the other, each with its switch and, while on, its axes.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Label } from "@/components/ui/label";
import { Switch } from "@/components/ui/switch";
import { brandToggleItemClass } from "@/components/ui/toggle";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import { cn } from "@/lib/utils";
import type { PresetAxis, PresetDefinition, PresetVertical } from "./catalogue";
import type { LibraryCategory } from "./library";
import { OptionToggle } from "./option-toggle";
import { PresetIcon } from "./preset-icons";
import type { PresetLabels } from "./preset-labels";

// How the library reads and changes a store's preset choices.
export interface PresetLibraryBinding {
  isEnabled: (presetId: string) => boolean;
  selectedOptions: (presetId: string, axisId: string) => string[];
  toggle: (presetId: string, on: boolean) => void;
  setSingleAxis: (presetId: string, axisId: string, optionId: string) => void;
  toggleMultiAxisOption: (presetId: string, axisId: string, optionId: string, on: boolean) => void;
}

export interface PresetLibraryDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  categories: LibraryCategory[];
  binding: PresetLibraryBinding;
  verticals: PresetVertical[];
  selectedVertical: string | null;
  onSelectVertical: (vertical: string | null) => void;
  labels: PresetLabels;
}

function AxisControl({ preset, axis, binding, labels }: { preset: PresetDefinition; axis: PresetAxis; binding: PresetLibraryBinding; labels: PresetLabels }) {
  const chosen = binding.selectedOptions(preset.id, axis.id);
  const axisLabel = labels.of(axis);
  return (
    <div data-axis={axis.id} className="flex flex-col gap-1">
      <span className="text-xs text-muted-foreground">{axisLabel}</span>
      {axis.selection === "single" ? (
        <ToggleGroup
          type="single"
          variant="outline"
          size="sm"
          aria-label={axisLabel}
          className="flex-wrap"
          value={chosen[0] ?? ""}
          onValueChange={(value) => {
            // Pressing the chosen option again keeps it: a single axis always has one.
            if (value !== "") binding.setSingleAxis(preset.id, axis.id, value);
          }}
        >
          {axis.options.map((option) => (
            <ToggleGroupItem key={option.id} value={option.id} data-option={option.id} className={brandToggleItemClass}>
              {labels.of(option)}
            </ToggleGroupItem>
          ))}
        </ToggleGroup>
      ) : (
        <div role="group" aria-label={axisLabel} className="flex flex-wrap gap-1">
          {axis.options.map((option) => (
            <OptionToggle
              key={option.id}
              id={option.id}
              label={labels.of(option)}
              pressed={chosen.includes(option.id)}
              onPressedChange={(on) => binding.toggleMultiAxisOption(preset.id, axis.id, option.id, on)}
            />
          ))}
        </div>
      )}
    </div>
  );
}

function PresetRow({ preset, binding, labels }: { preset: PresetDefinition; binding: PresetLibraryBinding; labels: PresetLabels }) {
  const enabled = binding.isEnabled(preset.id);
  const label = labels.of(preset);
  const switchId = `preset-switch-${preset.id}`;
  return (
    <li data-preset={preset.id} data-enabled={enabled} className="flex flex-col gap-2 rounded-lg border p-2">
      <div className="flex items-center gap-2">
        <PresetIcon name={preset.icon} className="size-4 text-muted-foreground" />
        <Label htmlFor={switchId} className="flex-1">
          {label}
        </Label>
        <Switch id={switchId} checked={enabled} onCheckedChange={(on) => binding.toggle(preset.id, on)} />
      </div>
      {enabled &&
        preset.axes.map((axis) => <AxisControl key={axis.id} preset={preset} axis={axis} binding={binding} labels={labels} />)}
    </li>
  );
}

export function PresetLibraryDialog(props: PresetLibraryDialogProps) {
  const { open, onOpenChange, title, categories, binding, verticals, selectedVertical, onSelectVertical, labels } = props;
  const { t } = useTranslation();
  const [chosenCategory, setChosenCategory] = useState<string | null>(null);
  // The first category is the chosen one when the dialog opens (closing forgets the choice),
  // and whenever the chosen one is no longer listed (another vertical).
  const shown = categories.find((c) => c.id === chosenCategory) ?? categories[0];
  const changeOpen = (next: boolean) => {
    if (!next) setChosenCategory(null);
    onOpenChange(next);
  };

  return (
    <Dialog open={open} onOpenChange={changeOpen}>
      <DialogContent data-dialog="preset-library" className="sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
        </DialogHeader>
        {verticals.length > 0 && (
          <div data-slot="preset-verticals" className="flex flex-wrap gap-1">
            <Button
              size="sm"
              variant={selectedVertical === null ? "default" : "outline"}
              aria-pressed={selectedVertical === null}
              onClick={() => onSelectVertical(null)}
            >
              {t("presetLibrary.allVerticals")}
            </Button>
            {verticals.map((vertical) => (
              <Button
                key={vertical.id}
                size="sm"
                data-vertical={vertical.id}
                variant={selectedVertical === vertical.id ? "default" : "outline"}
                aria-pressed={selectedVertical === vertical.id}
                onClick={() => onSelectVertical(selectedVertical === vertical.id ? null : vertical.id)}
              >
                {labels.vertical(vertical)}
              </Button>
            ))}
          </div>
        )}
        <div className="grid max-h-[60vh] grid-cols-[minmax(9rem,1fr)_2fr] gap-3">
          <ul className="flex flex-col gap-1 overflow-y-auto" aria-label={title}>
            {categories.map((category) => {
              const active = category.presets.some((p) => binding.isEnabled(p.id));
              const selected = category.id === shown?.id;
              return (
                <li key={category.id}>
                  <button
                    type="button"
                    data-category={category.id}
                    aria-current={selected}
                    onClick={() => setChosenCategory(category.id)}
                    className={cn(
                      "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-start text-sm hover:bg-muted",
                      selected && "bg-muted font-medium",
                    )}
                  >
                    <span className="flex-1">{labels.category(category.category, category.id)}</span>
                    {active && <span data-slot="category-dot" aria-hidden className="size-2 rounded-full bg-brand" />}
                  </button>
                </li>
              );
            })}
          </ul>
          <ul className="flex flex-col gap-2 overflow-y-auto">
            {shown?.presets.map((preset) => <PresetRow key={preset.id} preset={preset} binding={binding} labels={labels} />)}
          </ul>
        </div>
      </DialogContent>
    </Dialog>
  );
}
