// The preview of a 3D library model in the gallery: the 3D viewer on a dark panel without its
// grid, and the way into the full 3D view.

import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { DEFAULT_VIEWER_OPTIONS, type LibraryModel, ModelViewer, load_library_model } from "@/models-3d";
import { useNavigationStore } from "@/state/navigation-store";
import { useViewerModelStore } from "@/state/viewer-model-store";

// Hands the model to the 3D view and shows it there.
export function open_model_in_3d(model: LibraryModel, bytes: Uint8Array): void {
  useViewerModelStore.getState().setModel({ name: model.name, bytes, libraryId: model.id });
  useNavigationStore.getState().setActiveView("3d");
}

export async function open_library_model_in_3d(model: LibraryModel): Promise<void> {
  open_model_in_3d(model, await load_library_model(model));
}

type PreviewState = "loading" | "shown" | "failed";

export function ModelPreview({ model }: { model: LibraryModel }) {
  const { t } = useTranslation();
  const containerRef = useRef<HTMLDivElement | null>(null);
  const [bytes, setBytes] = useState<Uint8Array | null>(null);
  const [state, setState] = useState<PreviewState>("loading");

  useEffect(() => {
    let live = true;
    let viewer: ModelViewer | null = null;
    setBytes(null);
    setState("loading");
    const fail = () => live && setState("failed");
    load_library_model(model).then((loaded) => {
      const container = containerRef.current;
      if (!live || !container) return;
      setBytes(loaded);
      try {
        viewer = new ModelViewer(container, fail);
      } catch {
        fail();
        return;
      }
      viewer.setOptions({ ...DEFAULT_VIEWER_OPTIONS, grid: false, background: "dark" });
      viewer.load(loaded).then(() => live && setState("shown"), fail);
    }, fail);
    return () => {
      live = false;
      viewer?.dispose();
    };
  }, [model]);

  return (
    <div className="flex size-full min-h-0 flex-col gap-2 p-4" data-slot="model-preview" data-preview-state={state}>
      <div className="relative min-h-0 flex-1 overflow-hidden rounded-lg" style={{ backgroundColor: "#292929" }}>
        <div ref={containerRef} dir="ltr" className="absolute inset-0" />
        {state === "loading" && (
          <div className="absolute inset-0 flex items-center justify-center gap-2 text-sm text-white/80">
            <Loader2 className="size-4 animate-spin" />
            {t("threeD.loading")}
          </div>
        )}
        {state === "failed" && (
          <div role="alert" className="absolute inset-0 flex items-center justify-center p-6 text-center text-sm text-white/80">
            {t("threeD.loadFailed")}
          </div>
        )}
      </div>
      {bytes && (
        <Button className="self-center" onClick={() => open_model_in_3d(model, bytes)} data-open-in-3d>
          {t("galleryView.openIn3d")}
        </Button>
      )}
    </div>
  );
}
