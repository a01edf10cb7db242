export { ImageGenerationControls, useImageGenerating } from "./controls";
export { type ImageModelInfo, image_model_info, image_model_list } from "./models";
export { ModelSelect, type ModelSelectOption, type ModelSelectProps } from "./model-select";
export { ModelParameterSelects } from "./parameters-panel";
export { REFERENCE_CATEGORIES, type ReferenceCategory, type ReferenceCategoryId } from "./reference-categories";
export { useImageGenerationStore } from "./image-generation-store";
export { useImageWorkspaceStore } from "./image-workspace-store";
export { ImageViewer } from "./viewer";
export { useCameraAngleStore } from "./camera/camera-angle";
