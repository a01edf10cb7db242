// One option that is on or off on its own: a multi-selection axis's option, a personal
// preset's modifier.

import { Toggle, brandToggleItemClass } from "@/components/ui/toggle";

export function OptionToggle({ id, label, pressed, onPressedChange }: { id: string; label: string; pressed: boolean; onPressedChange: (on: boolean) => void }) {
  return (
    <Toggle variant="outline" size="sm" data-option={id} className={brandToggleItemClass} pressed={pressed} onPressedChange={onPressedChange}>
      {label}
    </Toggle>
  );
}
