// The model downloads dialog: the models folder (and moving it with everything in it), and per
// local tool its model files, with the default tier of the three tiered tools. The files,
// their downloads and the folder move belong to the native engine; this only drives them.

import { FolderOpenIcon, Loader2Icon, RotateCcwIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { ScrollArea } from "@/components/ui/scroll-area";
import { IconHint } from "@/components/ui/tooltip";
import { translateBackendError } from "@/i18n";
import { type ModelFileKey, ModelComparisonTable, model_files, model_size_labels, tier_rows } from "@/local-ai";
import { listen } from "@/platform/events";
import {
  MODEL_RELOCATION_PROGRESS_EVENT,
  type ModelRelocationProgress,
  get_default_models_directory,
  get_models_directory,
  set_models_directory,
} from "@/platform/commands";
import { cn } from "@/lib/utils";
import { type ModelTier, type SettingsState, useSettingsStore } from "@/state/settings-store";
import { TOOL_CATEGORIES, TOOL_DEFINITIONS, type ToolId } from "@/state/tool-registry";
import { choose_folder } from "./folder-sections";
import { ModelStatusRow } from "./model-status-row";

type TierKey = "objectDetectDefaultTier" | "backgroundRemoverDefaultTier" | "depthEstimatorDefaultTier";
type TierSetter = "setObjectDetectDefaultTier" | "setBackgroundRemoverDefaultTier" | "setDepthEstimatorDefaultTier";

interface TieredTool {
  fast: ModelFileKey;
  quality: ModelFileKey;
  setting: TierKey;
  setter: TierSetter;
}

const TIERED_TOOLS: Readonly<Partial<Record<ToolId, TieredTool>>> = {
  "object-mask-generator": {
    fast: "objectDetectFast",
    quality: "objectDetectQuality",
    setting: "objectDetectDefaultTier",
    setter: "setObjectDetectDefaultTier",
  },
  "background-remover": {
    fast: "backgroundRemoverFast",
    quality: "backgroundRemoverQuality",
    setting: "backgroundRemoverDefaultTier",
    setter: "setBackgroundRemoverDefaultTier",
  },
  "depth-map-generator": {
    fast: "depthEstimatorFast",
    quality: "depthEstimatorQuality",
    setting: "depthEstimatorDefaultTier",
    setter: "setDepthEstimatorDefaultTier",
  },
};

// The tools whose models the dialog manages, in the order it lists them.
export const MANAGED_TOOLS: readonly ToolId[] = [
  "object-mask-generator",
  "background-remover",
  "depth-map-generator",
  "upscale",
];

const UPSCALE_MAIN: readonly [ModelFileKey, string][] = [
  ["upscalerStandard", "upscaleView.mainModels.standard.label"],
  ["upscalerStandardAlt", "upscaleView.mainModels.standardAlt.label"],
  ["upscalerCleanup", "upscaleView.mainModels.cleanup.label"],
  ["upscalerCleanupAlt", "upscaleView.mainModels.cleanupAlt.label"],
];

const UPSCALE_PRECONDITIONERS: readonly [ModelFileKey, string][] = [
  ["upscalerRestore", "upscaleView.preconditioners.restore.label"],
  ["upscalerSharpen", "upscaleView.preconditioners.sharpen.label"],
];

export interface ModelDownloadsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function ModelDownloadsDialog({ open, onOpenChange }: ModelDownloadsDialogProps) {
  const { t } = useTranslation();
  const [selected, setSelected] = useState<ToolId>(MANAGED_TOOLS[0]);
  const [current, setCurrent] = useState<string | null>(null);
  const [defaultFolder, setDefaultFolder] = useState<string | null>(null);
  const [moving, setMoving] = useState(false);
  const [progress, setProgress] = useState<ModelRelocationProgress | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    setError(null);
    get_models_directory().then(setCurrent, () => undefined);
    get_default_models_directory().then(setDefaultFolder, () => undefined);
  }, [open]);

  const isDefault = current !== null && defaultFolder !== null && current === defaultFolder;

  const move = async (destination: string) => {
    setError(null);
    setMoving(true);
    setProgress(null);
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await listen<ModelRelocationProgress>(MODEL_RELOCATION_PROGRESS_EVENT, ({ payload }) =>
        setProgress(payload),
      );
      await set_models_directory({ newPath: destination });
      setCurrent(destination);
    } catch (failure) {
      setError(translateBackendError(failure, t, t("manageModelsDialog.storageLocation.moveFailed")));
    } finally {
      setMoving(false);
      setProgress(null);
      unlisten?.();
    }
  };

  const browse = async () => {
    const chosen = await choose_folder();
    if (chosen !== null) await move(chosen);
  };

  const reset = () => {
    if (defaultFolder !== null) void move(defaultFolder);
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        data-slot="model-downloads-dialog"
        className="flex max-h-[85vh] flex-col overflow-hidden sm:max-w-[48rem]"
      >
        <DialogHeader>
          <DialogTitle>{t("manageModelsDialog.title")}</DialogTitle>
          <DialogDescription>{t("manageModelsDialog.description")}</DialogDescription>
        </DialogHeader>
        <div data-slot="models-location" className="space-y-2 rounded-lg border bg-muted/40 p-3">
          <div className="space-y-0.5">
            <p className="text-sm font-medium">{t("manageModelsDialog.storageLocation.label")}</p>
            <p className="text-xs text-muted-foreground">{t("manageModelsDialog.storageLocation.description")}</p>
          </div>
          {moving ? (
            <p role="status" className="flex items-center gap-2 text-xs">
              <Loader2Icon aria-hidden="true" data-slot="spinner" className="size-4 animate-spin" />
              {progress
                ? t("manageModelsDialog.storageLocation.moving", {
                    current: progress.fileIndex + 1,
                    total: progress.totalFiles,
                    filename: progress.currentFile,
                  })
                : t("common.starting")}
            </p>
          ) : (
            <div className="flex items-center gap-2">
              {current !== null ? (
                <IconHint label={<span dir="ltr">{current}</span>}>
                  <div
                    dir="ltr"
                    data-slot="models-folder"
                    className="min-w-0 flex-1 truncate rounded-md border bg-background px-3 py-1.5 text-start text-xs"
                  >
                    {current}
                  </div>
                </IconHint>
              ) : (
                <div data-slot="models-folder" className="min-w-0 flex-1 rounded-md border px-3 py-1.5 text-xs">
                  …
                </div>
              )}
              <Button variant="outline" size="sm" onClick={() => void browse()}>
                <FolderOpenIcon aria-hidden="true" />
                {t("settingsView.galleryFolder.browse")}
              </Button>
              {!isDefault && (
                <Button variant="outline" size="sm" onClick={reset}>
                  <RotateCcwIcon aria-hidden="true" />
                  {t("manageModelsDialog.storageLocation.resetToDefault")}
                </Button>
              )}
            </div>
          )}
          {error && (
            <p role="alert" className="text-xs text-destructive">
              {error}
            </p>
          )}
        </div>
        <div className="flex min-h-0 flex-1 gap-4 border-t pt-4">
          <ToolColumn selected={selected} onSelect={setSelected} />
          <ScrollArea className="min-h-0 min-w-0 flex-1" verticalOnly>
            <div className="pe-3">
              {selected === "upscale" ? <UpscalePane /> : <TierPane tool={selected} />}
            </div>
          </ScrollArea>
        </div>
      </DialogContent>
    </Dialog>
  );
}

function ToolColumn({ selected, onSelect }: { selected: ToolId; onSelect: (tool: ToolId) => void }) {
  const { t } = useTranslation();
  const groups = TOOL_CATEGORIES.map((category) => ({
    category,
    tools: TOOL_DEFINITIONS.filter((tool) => tool.category === category.id && MANAGED_TOOLS.includes(tool.id)).sort(
      (a, b) => MANAGED_TOOLS.indexOf(a.id) - MANAGED_TOOLS.indexOf(b.id),
    ),
  })).filter((group) => group.tools.length > 0);
  return (
    <nav data-slot="model-tools" className="w-[12rem] shrink-0 space-y-3 overflow-y-auto">
      {groups.map(({ category, tools }) => (
        <div key={category.id} className="space-y-1">
          <h3 className="px-2 text-xs font-medium text-muted-foreground">
            {t(`toolCategories.${category.id}.label`, { defaultValue: category.label })}
          </h3>
          {tools.map((tool) => {
            const Icon = tool.icon;
            const chosen = tool.id === selected;
            return (
              <button
                key={tool.id}
                type="button"
                aria-current={chosen ? "true" : undefined}
                data-tool={tool.id}
                onClick={() => onSelect(tool.id)}
                className={cn(
                  "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-start text-sm",
                  chosen ? "bg-brand-soft text-brand" : "hover:bg-muted",
                )}
              >
                <Icon aria-hidden="true" className="size-4 shrink-0" />
                {t(`tools.${tool.id}.label`, { defaultValue: tool.label })}
              </button>
            );
          })}
        </div>
      ))}
    </nav>
  );
}

function toolLabel(t: (key: string, options?: Record<string, unknown>) => string, id: ToolId): string {
  const tool = TOOL_DEFINITIONS.find((entry) => entry.id === id);
  return t(`tools.${id}.label`, { defaultValue: tool?.label ?? id });
}

function TierPane({ tool }: { tool: ToolId }) {
  const { t } = useTranslation();
  const tiered = TIERED_TOOLS[tool] as TieredTool;
  const tier = useSettingsStore((s) => s[tiered.setting]);
  const setTier = useSettingsStore((s) => s[tiered.setter] as SettingsState[TierSetter]);
  const label = toolLabel(t, tool);
  const rows = tier_rows(t, { fast: model_size_labels[tiered.fast], quality: model_size_labels[tiered.quality] });
  return (
    <div data-slot="tier-pane" data-tool={tool} className="space-y-3">
      <div className="space-y-1">
        <h3 className="text-sm font-medium">{label}</h3>
        <p className="text-xs text-muted-foreground">{t("settingsView.defaultModelForTool", { label })}</p>
      </div>
      <ModelComparisonTable rows={rows} selected={tier} onSelect={(next: ModelTier) => setTier(next)} />
      <div className="space-y-2">
        <ModelStatusRow
          key={tiered.fast}
          filename={model_files[tiered.fast]}
          label={t("common.fast")}
          sizeLabel={model_size_labels[tiered.fast]}
        />
        <ModelStatusRow
          key={tiered.quality}
          filename={model_files[tiered.quality]}
          label={t("common.quality")}
          sizeLabel={model_size_labels[tiered.quality]}
        />
      </div>
    </div>
  );
}

function FileGroup({ heading, files }: { heading: string; files: readonly [ModelFileKey, string][] }) {
  const { t } = useTranslation();
  return (
    <div className="space-y-2">
      <h4 className="text-xs font-medium text-muted-foreground">{heading}</h4>
      {files.map(([key, labelKey]) => (
        <ModelStatusRow key={key} filename={model_files[key]} label={t(labelKey)} sizeLabel={model_size_labels[key]} />
      ))}
    </div>
  );
}

function UpscalePane() {
  const { t } = useTranslation();
  return (
    <div data-slot="upscale-pane" className="space-y-3">
      <div className="space-y-1">
        <h3 className="text-sm font-medium">{toolLabel(t, "upscale")}</h3>
        <p className="text-xs text-muted-foreground">{t("manageModelsDialog.upscale.description")}</p>
      </div>
      <FileGroup heading={t("manageModelsDialog.upscale.mainModels")} files={UPSCALE_MAIN} />
      <FileGroup heading={t("manageModelsDialog.upscale.preconditioners")} files={UPSCALE_PRECONDITIONERS} />
    </div>
  );
}
