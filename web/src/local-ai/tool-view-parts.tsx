// Small controls the tool views share: a labelled switch with its description, and the
// "Export size" select.

import { useId } from "react";
import { useTranslation } from "react-i18next";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";

export function SwitchRow({
  label,
  description,
  checked,
  onCheckedChange,
  disabled,
}: {
  label: string;
  description?: string;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  const id = useId();
  return (
    <div data-slot="switch-row" className="flex items-start justify-between gap-3">
      <div className="flex flex-col gap-0.5">
        <Label htmlFor={id} className="text-sm">
          {label}
        </Label>
        {description && <p className="text-xs text-muted-foreground">{description}</p>}
      </div>
      <Switch id={id} checked={checked} onCheckedChange={onCheckedChange} {...(disabled ? { disabled } : {})} />
    </div>
  );
}

export interface ExportSizeOption {
  value: string;
  label: string;
}

export function ExportSizeSelect({
  value,
  options,
  onChange,
  disabled,
}: {
  value: string;
  options: readonly ExportSizeOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
}) {
  const { t } = useTranslation();
  const id = useId();
  return (
    <div data-slot="export-size" className="flex flex-col gap-1.5">
      <Label id={id} className="text-sm">
        {t("common.exportSize")}
      </Label>
      <Select value={value} onValueChange={onChange} {...(disabled ? { disabled } : {})}>
        <SelectTrigger aria-labelledby={id} className="w-full">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {options.map((option) => (
            <SelectItem key={option.value} value={option.value}>
              {option.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </div>
  );
}
