// One reference category of the references panel: its switch, its images, the add target, and
// in the advanced mode the render pass that may go with it (with the depth map made on this
// computer for the "z-depth" pass).

import { ImagePlus, LoaderCircle } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import {
  ModelGate,
  base64_to_png_file,
  current_use_gpu,
  file_to_base64,
  model_files,
  model_size_label,
  useToolRun,
} from "@/local-ai";
import { ImageDropZone } from "@/paste";
import { estimate_depth } from "@/platform/commands";
import { useSettingsStore } from "@/state/settings-store";
import { useImageGenerationStore } from "../image-generation-store";
import { useImageWorkspaceStore } from "../image-workspace-store";
import type { ImageModelInfo } from "../models";
import { MATERIAL_ID_PASS, type ReferenceCategory, render_passes_for_category } from "../reference-categories";
import { can_add_reference } from "../reference-counts";
import { MaterialIdPassSection } from "./material-id-pass-section";
import { Thumbnail } from "./thumbnail";

const NO_PASS = "none";
const REFUSAL_MS = 5_000;
const DEPTH_PASS = "z-depth";

// Whether the model shows the category at all: character and style categories need a model
// that takes references of their type.
export function category_shown(category: ReferenceCategory, model: ImageModelInfo): boolean {
  if (category.apiType === "character") return model.maxCharacterReferences > 0;
  if (category.apiType === "style") return model.maxStyleReferences > 0;
  return true;
}

// A text that stands for five seconds after `show`, then goes.
function useBriefText(): [boolean, () => void] {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const show = () => {
    setShown(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setShown(false), REFUSAL_MS);
  };
  return [shown, show];
}

// The base image's depth map, made on this computer, as the "z-depth" pass image.
function DepthFromBase({ base }: { base: File }) {
  const { t } = useTranslation();
  const tool = useToolRun();
  const generate = async () => {
    const depth = await tool.run(
      async () => estimate_depth({ imageBase64: await file_to_base64(base), tier: "fast", useGpu: current_use_gpu() }),
      { fallback: t("referenceCard.depthEstimationFailed"), logContext: "depth estimation of the base image failed" },
    );
    if (depth !== undefined) {
      await useImageGenerationStore.getState().setRenderPassImage(DEPTH_PASS, base64_to_png_file(depth, `depth-${Date.now()}.png`));
    }
  };
  const running = tool.running;
  const failure = tool.failure;
  const file = model_files.depthEstimatorFast;
  return (
    <ModelGate filename={file} label={t("referenceCard.depthMapGeneratorFast")} sizeLabel={model_size_label(file) ?? ""}>
      <div className="flex flex-col gap-1">
        <Button variant="outline" size="sm" data-slot="depth-from-base" disabled={running} onClick={() => void generate()}>
          {running && <LoaderCircle aria-hidden className="size-4 animate-spin" />}
          {running ? t("common.generating") : t("referenceCard.autoGenerateFromBase")}
        </Button>
        {failure && (
          <p role="alert" data-slot="depth-failure" className="text-xs text-destructive">
            {failure}
          </p>
        )}
      </div>
    </ModelGate>
  );
}

function RenderPassBlock({ passId }: { passId: string }) {
  const { t } = useTranslation();
  const image = useImageGenerationStore((s) => s.renderPassImages[passId]);
  const enabled = useImageGenerationStore((s) => s.renderPassEnabled[passId] === true);
  const base = useImageWorkspaceStore((s) => s.originalImage?.file ?? null);
  const store = useImageGenerationStore.getState();
  const switchId = useId();
  const label = t(`renderPasses.${passId}.label`);
  return (
    <div data-slot="render-pass" data-pass={passId} className="flex flex-col gap-2">
      <div className="flex items-start justify-between gap-2">
        <Label htmlFor={switchId} className="text-xs font-normal text-muted-foreground">
          {t(`renderPasses.${passId}.description`)}
        </Label>
        <Switch id={switchId} size="sm" checked={enabled} onCheckedChange={(on) => store.setRenderPassEnabled(passId, on)} />
      </div>
      {passId === DEPTH_PASS && base && <DepthFromBase base={base} />}
      {image ? (
        <Thumbnail
          url={image.previewUrl}
          siblings={[{ url: image.previewUrl, label }]}
          index={0}
          onRemove={() => void store.setRenderPassImage(passId, null)}
          className="aspect-video w-full"
        />
      ) : (
        <ImageDropZone
          label={t("referenceCard.addPassImage", { pass: label })}
          onFilesSelected={([file]) => void store.setRenderPassImage(passId, file)}
          className="flex cursor-pointer flex-col items-center gap-1 rounded-md border border-dashed p-3 text-center text-xs"
        >
          <ImagePlus aria-hidden className="size-4 text-muted-foreground" />
          <span className="font-medium">{t("referenceCard.addPassImage", { pass: label })}</span>
          <span className="text-muted-foreground">{t("referenceCard.dropPasteClickImage")}</span>
        </ImageDropZone>
      )}
    </div>
  );
}

export function ReferenceCategoryCard({ category, model }: { category: ReferenceCategory; model: ImageModelInfo }) {
  const { t } = useTranslation();
  const images = useImageGenerationStore((s) => s.references[category.id]);
  const enabled = useImageGenerationStore((s) => s.categoryEnabled[category.id]);
  const activePass = useImageGenerationStore((s) => s.activeRenderPass[category.id]);
  const hasBase = useImageWorkspaceStore((s) => s.originalImage !== null);
  const canAdd = useImageGenerationStore((s) => can_add_reference(s, hasBase, model, category.id));
  const advanced = useSettingsStore((s) => s.uiMode === "advanced");
  const [refused, showRefusal] = useBriefText();
  const switchId = useId();
  if (!category_shown(category, model)) return null;

  const store = useImageGenerationStore.getState();
  const label = t(`referenceCategories.${category.id}.label`);
  const passes = render_passes_for_category(category.id);
  const Icon = category.icon;
  const siblings = images.map((image) => ({ url: image.previewUrl, label }));
  const addLabel = t("referenceCard.addReference", { category: label });

  return (
    <div data-slot="reference-category-card" data-category={category.id} className="flex flex-col gap-2 rounded-lg border p-2.5">
      <div className="flex items-center justify-between gap-2">
        <Label htmlFor={switchId} className="flex items-center gap-2 text-sm">
          <Icon aria-hidden className="size-4 text-muted-foreground" />
          {label}
        </Label>
        <Switch id={switchId} checked={enabled} onCheckedChange={(on) => store.setCategoryEnabled(category.id, on)} />
      </div>
      {enabled && (
        <>
          <div className="grid grid-cols-4 gap-1.5">
            {images.map((image, index) => (
              <Thumbnail
                key={image.id}
                url={image.previewUrl}
                siblings={siblings}
                index={index}
                onRemove={() => store.removeReferenceImage(category.id, image.id)}
                className="aspect-square"
              />
            ))}
            <ImageDropZone
              multiple
              disabled={!canAdd}
              label={addLabel}
              onFilesSelected={(files) => void store.addReferenceImages(category.id, files)}
              onRejected={showRefusal}
              className="flex aspect-square cursor-pointer items-center justify-center rounded-md border border-dashed"
            >
              <ImagePlus aria-hidden className="size-4 text-muted-foreground" />
            </ImageDropZone>
          </div>
          {refused && (
            <p role="status" data-slot="reference-refused" className="text-xs text-destructive">
              {t("referenceCard.imagesOnly")}
            </p>
          )}
        </>
      )}
      {advanced && passes.length > 0 && (
        <div className="flex flex-col gap-2">
          <Select
            value={activePass ?? NO_PASS}
            onValueChange={(value) => store.setActiveRenderPass(category.id, value === NO_PASS ? null : value)}
          >
            <SelectTrigger size="sm" className="w-full" aria-label={t("referenceCard.noRenderPass")} data-slot="render-pass-select">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value={NO_PASS}>{t("referenceCard.noRenderPass")}</SelectItem>
              {passes.map((pass) => (
                <SelectItem key={pass.id} value={pass.id}>
                  {t(`renderPasses.${pass.id}.label`)}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
          {activePass === MATERIAL_ID_PASS && <MaterialIdPassSection model={model} />}
          {activePass && activePass !== MATERIAL_ID_PASS && <RenderPassBlock passId={activePass} />}
        </div>
      )}
    </div>
  );
}
