// The masks of the next job, each with its own instruction: painted, detected on this computer,
// picked from a Material ID pass (under "Elements") or dropped in ready-made.

import { ChevronDown, ScanSearch, Trash2, Upload, Wand2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "@/components/ui/collapsible";
import { Input } from "@/components/ui/input";
import { model_files, useModelAvailabilityStore } from "@/local-ai";
import { useLightboxStore } from "@/notifications";
import { ImageDropZone } from "@/paste";
import { useImageGenerationStore } from "../image-generation-store";
import { useImageWorkspaceStore } from "../image-workspace-store";
import { AutoDetectMaskDialog } from "../masks/auto-detect-mask-dialog";
import { FreehandMaskDialog, type NewMask } from "../masks/freehand-mask-dialog";
import type { ImageModelInfo } from "../models";
import { useRemainingMaskCapacity } from "./material-id-pass-section";

// The lightbox label of each mask: its instruction, or "Masks <n>" while it has none.
export function mask_labels(instructions: readonly string[], title: string): string[] {
  return instructions.map((text, i) => text.trim() || `${title} ${i + 1}`);
}

async function addMasks(masks: readonly NewMask[]): Promise<void> {
  for (const mask of masks) await useImageGenerationStore.getState().addMaterialIdMask(mask.file, mask.instructionText);
}

export function MasksSection({ model }: { model: ImageModelInfo }) {
  const { t } = useTranslation();
  const masks = useImageGenerationStore((s) => s.materialIdMasks);
  const base = useImageWorkspaceStore((s) => s.originalImage);
  const detectorPresent = useModelAvailabilityStore((s) => s.present[model_files.objectDetectFast] === true);
  const capacity = useRemainingMaskCapacity(model);
  const [open, setOpen] = useState(true);
  const [painting, setPainting] = useState(false);
  const [detecting, setDetecting] = useState(false);
  const [refining, setRefining] = useState<NewMask | null>(null);
  const store = useImageGenerationStore.getState();
  const title = t("masksSection.title");
  const labels = mask_labels(masks.map((mask) => mask.instructionText), title);
  const siblings = masks.map((mask, i) => ({ url: mask.previewUrl, label: labels[i]! }));

  return (
    <Collapsible open={open} onOpenChange={setOpen} data-slot="masks-section" className="flex flex-col gap-2 rounded-lg border p-2.5">
      <CollapsibleTrigger className="flex items-center justify-between gap-2 text-sm font-medium">
        <span className="flex items-center gap-2">
          {title}
          <Badge variant="secondary" data-slot="mask-count" className="tabular-nums">
            {masks.length}
          </Badge>
        </span>
        <ChevronDown aria-hidden className={open ? "size-4 rotate-180 transition-transform" : "size-4 transition-transform"} />
      </CollapsibleTrigger>
      <CollapsibleContent className="flex flex-col gap-2">
        <p className="text-xs text-muted-foreground">{t("masksSection.description")}</p>
        <Button variant="outline" size="sm" data-slot="paint-mask" disabled={!base || capacity === 0} onClick={() => setPainting(true)}>
          <Wand2 aria-hidden />
          {t("freehandMask.open")}
        </Button>
        {!base && <p className="text-xs text-muted-foreground">{t("freehandMask.needsBase")}</p>}
        {base && detectorPresent && (
          <Button variant="outline" size="sm" data-slot="auto-detect-objects" disabled={capacity === 0} onClick={() => setDetecting(true)}>
            <ScanSearch aria-hidden />
            {t("masksSection.autoDetectObjects")}
          </Button>
        )}
        {masks.map((mask, index) => (
          <div key={mask.id} data-slot="mask-row" className="flex items-center gap-2">
            <button
              type="button"
              className="size-10 shrink-0 cursor-zoom-in overflow-hidden rounded border bg-black"
              aria-label={labels[index]}
              onClick={() => useLightboxStore.getState().openAt(siblings, index)}
            >
              <img src={mask.previewUrl} alt={labels[index]} className="size-full object-cover" />
            </button>
            <Input
              data-slot="mask-instruction"
              value={mask.instructionText}
              placeholder={t("masksSection.instructionPlaceholder")}
              onChange={(event) => store.updateMaterialIdMaskText(mask.id, event.target.value)}
              className="h-8 text-xs"
            />
            <Button
              variant="ghost"
              size="icon-sm"
              aria-label={t("referenceCard.removeImage")}
              title={t("referenceCard.removeImage")}
              onClick={() => store.removeMaterialIdMask(mask.id)}
            >
              <Trash2 aria-hidden />
            </Button>
          </div>
        ))}
        <ImageDropZone
          disabled={capacity === 0}
          label={t("masksSection.addReadyMadeMask")}
          onFilesSelected={([file]) => void store.addMaterialIdMask(file, "")}
          className="flex cursor-pointer flex-col items-center gap-1 rounded-md border border-dashed p-3 text-center text-xs"
        >
          <Upload aria-hidden className="size-4 text-muted-foreground" />
          <span className="font-medium">{t("masksSection.addReadyMadeMask")}</span>
          <span className="text-muted-foreground">{t("masksSection.orDropReadyMadeMask")}</span>
        </ImageDropZone>
      </CollapsibleContent>
      <FreehandMaskDialog
        open={painting}
        sourceFile={base?.file ?? null}
        initialMaskFile={refining?.file ?? null}
        initialInstruction={refining?.instructionText ?? ""}
        remainingCapacity={capacity}
        onClose={() => {
          setPainting(false);
          setRefining(null);
        }}
        onAddMask={(mask) => void addMasks([mask])}
      />
      <AutoDetectMaskDialog
        open={detecting}
        sourceFile={base?.file ?? null}
        remainingCapacity={capacity}
        onClose={() => setDetecting(false)}
        onAddMasks={(list) => void addMasks(list)}
        onRefineMask={(mask) => {
          setDetecting(false);
          setRefining(mask);
          setPainting(true);
        }}
      />
    </Collapsible>
  );
}
