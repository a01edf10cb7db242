// The camera-angle control of the controls panel: the switch, the six axes (stepped for the
// model that only knows a few positions), their help texts, and the models that handle a
// viewpoint change best.

import { ChevronDown } from "lucide-react";
import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "@/components/ui/collapsible";
import { Label } from "@/components/ui/label";
import { Slider } from "@/components/ui/slider";
import { Switch } from "@/components/ui/switch";
import { usePricingModels } from "@/pricing";
import { useImageGenerationStore } from "../image-generation-store";
import { useImageWorkspaceStore } from "../image-workspace-store";
import { type ImageModelInfo, image_model_list } from "../models";
import {
  CAMERA_MODEL_IDS,
  CAMERA_RANGES,
  type CameraAxis,
  STEPPED_DISTANCES,
  camera_for_model,
  camera_in_force,
  is_stepped_camera_model,
  useCameraAngleStore,
} from "./camera-angle";

// The camera models the list offers, in their recommended order.
export function recommended_camera_models(models: readonly ImageModelInfo[]): ImageModelInfo[] {
  return CAMERA_MODEL_IDS.flatMap((id) => models.filter((model) => model.id === id));
}

interface AxisRow {
  axis: CameraAxis;
  label: string;
  min: number;
  max: number;
  step: number;
}

function axis_rows(stepped: boolean, t: (key: string) => string): AxisRow[] {
  const range = (axis: CameraAxis) => CAMERA_RANGES[axis];
  return [
    { axis: "orbit", label: t(stepped ? "camera.orbit" : "camera.orbitFromSource"), ...range("orbit"), step: stepped ? 45 : 1 },
    { axis: "elevation", label: t(stepped ? "camera.elevation" : "camera.heightChange"), ...range("elevation"), step: stepped ? 30 : 1 },
    { axis: "distance", label: t("camera.distance"), ...range("distance"), step: 0.1 },
    { axis: "pan", label: t("camera.pan"), ...range("pan"), step: 1 },
    { axis: "tilt", label: t("camera.tilt"), ...range("tilt"), step: 1 },
    { axis: "roll", label: t("camera.roll"), ...range("roll"), step: 1 },
  ];
}

export function CameraSection({ model, generating }: { model: ImageModelInfo; generating: boolean }) {
  const { t } = useTranslation();
  const models = usePricingModels();
  const { enabled, showGuide, controls, setEnabled, setShowGuide, update, resetControls } = useCameraAngleStore();
  const hasBase = useImageWorkspaceStore((s) => s.originalImage !== null);
  const setMode = useImageWorkspaceStore((s) => s.setMode);
  const selectModel = useImageGenerationStore((s) => s.setSelectedModel);
  const [listOpen, setListOpen] = useState(false);
  const switchId = useId();
  const guideId = useId();
  const stepped = is_stepped_camera_model(model.id);
  const takesReferences = model.maxTotalReferences > 0;
  const inForce = camera_in_force(enabled, hasBase, model.maxTotalReferences);
  const camera = camera_for_model(controls, model.id);
  const recommended = recommended_camera_models(image_model_list(models));
  const reason = !hasBase ? t("camera.needsImage") : !takesReferences ? t("camera.unsupported") : null;
  const slidersOff = generating || !inForce;

  const turnOn = (on: boolean) => {
    setEnabled(on);
    if (on && showGuide) setMode("original");
  };
  const guide = (on: boolean) => {
    setShowGuide(on);
    if (on) setMode("original");
  };

  return (
    <section data-slot="camera-section" className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-2">
        <Label htmlFor={switchId} className="text-sm font-semibold">
          {t("camera.title")}
        </Label>
        <Switch id={switchId} data-camera-enabled checked={inForce} disabled={generating || reason !== null} onCheckedChange={turnOn} />
      </div>
      {reason && <p className="text-xs text-muted-foreground">{reason}</p>}
      {(inForce || stepped) && (
        <div className="flex flex-col gap-3">
          {stepped && <p className="text-xs font-medium text-brand">{t("camera.preferred")}</p>}
          <div className="flex items-center justify-between gap-2">
            <Label htmlFor={guideId} className="text-sm">
              {t("camera.guide")}
            </Label>
            <Switch id={guideId} size="sm" checked={showGuide} onCheckedChange={guide} />
          </div>
          <div className="grid grid-cols-2 gap-x-3 gap-y-2">
            {axis_rows(stepped, t).map((row) => {
              const unavailable = stepped && (row.axis === "pan" || row.axis === "tilt" || row.axis === "roll");
              const value = camera[row.axis];
              const shown = unavailable ? "—" : row.axis === "distance" ? `${value}×` : `${value}°`;
              const steppedDistance = stepped && row.axis === "distance";
              return (
                <div key={row.axis} data-axis={row.axis} className="flex flex-col gap-1">
                  <div className="flex items-center justify-between text-xs">
                    <span>{row.label}</span>
                    <span dir="ltr" data-slot="camera-value" className="tabular-nums text-muted-foreground">
                      {shown}
                    </span>
                  </div>
                  {steppedDistance ? (
                    <Slider
                      min={0}
                      max={STEPPED_DISTANCES.length - 1}
                      step={1}
                      value={[STEPPED_DISTANCES.indexOf(camera.distance)]}
                      disabled={slidersOff}
                      aria-label={row.label}
                      onValueChange={([index]) => index !== undefined && update("distance", STEPPED_DISTANCES[index]!)}
                    />
                  ) : (
                    <Slider
                      min={row.min}
                      max={row.max}
                      step={row.step}
                      value={[unavailable ? 0 : (controls[row.axis] ?? 0)]}
                      disabled={slidersOff || unavailable}
                      aria-label={row.label}
                      onValueChange={([next]) => next !== undefined && update(row.axis, next)}
                    />
                  )}
                </div>
              );
            })}
          </div>
          <p className="text-xs text-muted-foreground">{stepped ? t("camera.steps") : t("camera.axesHelp")}</p>
          <Button variant="outline" size="sm" disabled={generating} onClick={resetControls}>
            {t("camera.reset")}
          </Button>
          <p className="text-xs text-muted-foreground">{t("camera.caution")}</p>
        </div>
      )}
      {recommended.length > 0 && (
        <Collapsible open={listOpen} onOpenChange={setListOpen}>
          <CollapsibleTrigger className="flex w-full items-center justify-between text-xs font-medium">
            {t("camera.models")}
            <ChevronDown aria-hidden className={listOpen ? "size-4 rotate-180" : "size-4"} />
          </CollapsibleTrigger>
          <CollapsibleContent className="mt-2 flex flex-col gap-1">
            {recommended.map((entry) => (
              <Button
                key={entry.id}
                variant={entry.id === model.id ? "secondary" : "ghost"}
                size="sm"
                data-camera-model={entry.id}
                disabled={generating}
                className="h-auto flex-col items-start py-1.5"
                onClick={() => selectModel(entry.id)}
              >
                <span>{entry.label}</span>
                {is_stepped_camera_model(entry.id) && <span className="text-xs text-muted-foreground">{t("camera.preferred")}</span>}
              </Button>
            ))}
          </CollapsibleContent>
        </Collapsible>
      )}
    </section>
  );
}
