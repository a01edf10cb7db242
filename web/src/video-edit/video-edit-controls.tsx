// The edit view's side-panel controls below the conform panel: the mode switch and the added
// seconds of an extension, the card of the file the next edit works on, the reference slots,
// and the foot with the length line, the price, the apply button and its confirmation.

import { useId } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import { type ReferenceImageThumb, ReferenceImageStrip, useFilePicker } from "@/video-generation";
import { EXTENSION_SECONDS } from "./video-edit-price";

export function ExtendModeToggle({
  extensionMode,
  disabled,
  onChange,
}: {
  extensionMode: boolean;
  disabled: boolean;
  onChange: (on: boolean) => void;
}) {
  const { t } = useTranslation("video");
  const id = useId();
  return (
    <div data-slot="edit-mode" className="flex flex-col gap-1.5">
      <Label id={id}>{t("extend.mode")}</Label>
      <ToggleGroup
        type="single"
        variant="outline"
        aria-labelledby={id}
        value={extensionMode ? "extend" : "edit"}
        disabled={disabled}
        onValueChange={(value) => value && onChange(value === "extend")}
      >
        <ToggleGroupItem value="edit" data-mode="edit">
          {t("extend.edit")}
        </ToggleGroupItem>
        <ToggleGroupItem value="extend" data-mode="extend">
          {t("extend.action")}
        </ToggleGroupItem>
      </ToggleGroup>
    </div>
  );
}

export function AddedSecondsSelect({
  seconds,
  disabled,
  onChange,
}: {
  seconds: number;
  disabled: boolean;
  onChange: (seconds: number) => void;
}) {
  const { t } = useTranslation("video");
  const id = useId();
  return (
    <div data-slot="edit-added-seconds" className="flex flex-col gap-1.5">
      <Label htmlFor={id}>{t("extend.seconds")}</Label>
      <Select value={String(seconds)} disabled={disabled} onValueChange={(value) => onChange(Number(value))}>
        <SelectTrigger id={id} data-edit-seconds>
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {EXTENSION_SECONDS.map((value) => (
            <SelectItem key={value} value={String(value)}>
              {`${value}s`}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
      <p className="text-xs text-muted-foreground">{t("extend.notice")}</p>
    </div>
  );
}

// The file the next edit starts from, with a small muted preview of it.
export function NextEditCard({ address, label }: { address: string | null; label: string }) {
  const { t } = useTranslation("video");
  return (
    <div data-slot="edit-next-source" className="flex items-center gap-2 rounded-md border p-2 text-xs">
      {address ? (
        <video src={address} muted preload="metadata" className="h-10 w-16 shrink-0 rounded bg-black object-cover opacity-70" />
      ) : (
        <span className="h-10 w-16 shrink-0 rounded bg-muted" />
      )}
      <div className="flex min-w-0 flex-col gap-0.5">
        <span className="truncate">
          <span className="font-medium">{t("workflow.editing")}</span>
          {": "}
          {label}
        </span>
        <span className="text-muted-foreground">{t("workflow.autoEdit")}</span>
      </div>
    </div>
  );
}

// One slot of reference images: its pictures with a remove button each, and an add button.
export function ReferenceSlot({
  slot,
  images,
  maximum,
  disabled,
  onAdd,
  onRemove,
}: {
  slot: string;
  images: readonly ReferenceImageThumb[];
  maximum: number;
  disabled: boolean;
  onAdd: (files: File[]) => void;
  onRemove: (id: string) => void;
}) {
  const { t } = useTranslation("video");
  const room = maximum - images.length;
  const [picker, pick] = useFilePicker("image/*", true, (files) => {
    const pictures = files.filter((file) => file.type.startsWith("image/")).slice(0, Math.max(room, 0));
    if (pictures.length > 0) onAdd(pictures);
  });
  return (
    <div data-reference-slot={slot} className="flex flex-col gap-1">
      <ReferenceImageStrip category={slot} images={images} maximum={maximum} onRemove={onRemove} />
      {picker}
      <Button variant="outline" size="sm" disabled={disabled || room <= 0} onClick={pick}>
        {t("references.addReference")}
      </Button>
    </div>
  );
}

export interface ApplySectionProps {
  // "12s + 5s → 17s / 40s" while extending a measured clip, else null.
  lengthLine: string | null;
  // The price text ("40 credits", or "25 credits/second"), or null without one.
  priceText: string | null;
  label: string;
  enabled: boolean;
  // The confirmation asked before an expensive run, with its texts' values.
  confirming: { cost: number; balance: number | string } | null;
  onApply: () => void;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ApplySection(props: ApplySectionProps) {
  const { t } = useTranslation("video");
  return (
    <div data-slot="edit-apply-section" className="flex flex-col gap-2 text-sm">
      {props.lengthLine !== null && (
        <p data-slot="edit-length-line" dir="ltr" className="text-start text-xs text-muted-foreground">
          {props.lengthLine}
        </p>
      )}
      {props.priceText !== null && (
        <span data-slot="edit-price" className="font-medium">
          {props.priceText}
        </span>
      )}
      {props.confirming ? (
        <div data-slot="edit-confirm" role="alertdialog" aria-labelledby="edit-confirm-title" className="flex flex-col gap-2 rounded-md border p-3">
          <span id="edit-confirm-title" className="font-medium">
            {t("cost.confirmTitle")}
          </span>
          <span className="text-xs text-muted-foreground">
            {t("cost.confirmBody", props.confirming)}
          </span>
          <div className="flex gap-2">
            <Button size="sm" data-action="edit-confirm" onClick={props.onConfirm}>
              {t("cost.confirm")}
            </Button>
            <Button size="sm" variant="outline" data-action="edit-confirm-cancel" onClick={props.onCancel}>
              {t("cost.cancel")}
            </Button>
          </div>
        </div>
      ) : (
        <Button data-action="edit-apply" disabled={!props.enabled} onClick={props.onApply}>
          {props.label}
        </Button>
      )}
    </div>
  );
}
