// Object detection of an image on this computer, as the mask views use it: the call, and a
// hook that runs it for the current file and tier and keeps the detections, the selection
// among them and the image's preview URL.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { translateBackendError } from "@/i18n";
import { type Detection, detect_objects } from "@/platform/commands";
import type { ModelTier } from "@/state/settings-store";
import { current_use_gpu, file_to_base64 } from "./tool-io";

export type { Detection } from "@/platform/commands";

export async function detect_objects_in_file(file: Blob, tier: ModelTier): Promise<Detection[]> {
  return detect_objects({ imageBase64: await file_to_base64(file), tier, useGpu: current_use_gpu() });
}

export interface ObjectDetection {
  previewUrl: string | null;
  detections: Detection[];
  isDetecting: boolean;
  detectError: string | null;
  selectedIndexes: ReadonlySet<number>;
  setSelectedIndexes: (indexes: ReadonlySet<number>) => void;
  toggleSelected: (index: number) => void;
}

const NONE: ReadonlySet<number> = new Set();

export function useObjectDetection(file: Blob | null, enabled: boolean, tier: ModelTier): ObjectDetection {
  const { t } = useTranslation();
  // A new language does not detect again; the failure text uses the language of its moment.
  const tRef = useRef(t);
  tRef.current = t;
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  const [detections, setDetections] = useState<Detection[]>([]);
  const [isDetecting, setIsDetecting] = useState(false);
  const [detectError, setDetectError] = useState<string | null>(null);
  const [selectedIndexes, setSelectedIndexes] = useState<ReadonlySet<number>>(NONE);

  useEffect(() => {
    setDetections([]);
    setSelectedIndexes(NONE);
    setDetectError(null);
    if (!enabled || !file) {
      setPreviewUrl(null);
      setIsDetecting(false);
      return;
    }
    let cancelled = false;
    const url = URL.createObjectURL(file);
    setPreviewUrl(url);
    setIsDetecting(true);
    detect_objects_in_file(file, tier).then(
      (found) => {
        if (!cancelled) setDetections(found);
      },
      (error: unknown) => {
        if (!cancelled) setDetectError(translateBackendError(error, tRef.current, tRef.current("useObjectDetection.detectionFailed")));
      },
    ).finally(() => {
      if (!cancelled) setIsDetecting(false);
    });
    return () => {
      cancelled = true;
      URL.revokeObjectURL(url);
    };
  }, [file, enabled, tier]);

  const toggleSelected = useCallback((index: number) => {
    setSelectedIndexes((current) => {
      const next = new Set(current);
      if (next.has(index)) next.delete(index);
      else next.add(index);
      return next;
    });
  }, []);

  return { previewUrl, detections, isDetecting, detectError, selectedIndexes, setSelectedIndexes, toggleSelected };
}
