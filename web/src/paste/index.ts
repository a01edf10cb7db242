export { ImageDropZone } from "./image-drop-zone";
export { usePasteTargetStore } from "./paste-target-store";
export { usePasteListener } from "./use-paste-listener";
