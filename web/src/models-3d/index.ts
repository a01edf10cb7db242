export { ModelLibraryError, type ModelLibraryErrorCode, read_glb_file, validate_glb } from "./glb";
export { display_name, sanitize_model_name } from "./library-ids";
export {
  type LibraryModel,
  type LibraryModelMetadata,
  MODEL_LIBRARY_CHANGED_EVENT,
  type ModelStats,
  default_library_folder,
  delete_library_model,
  export_model_file,
  inspect_library_migration,
  library_error_text,
  list_library_models,
  load_library_model,
  migrate_library,
  notify_model_library_changed,
  save_library_model,
  validate_library_folder,
  write_library_metadata,
  write_library_thumbnail,
} from "./model-library";
export { DEFAULT_VIEWER_OPTIONS, ModelViewer, type ModelViewerOptions, dispose_gltf } from "./model-viewer";
export { VIEWS } from "./viewer-math";
export { BlenderSettings } from "./blender-settings";
export { type GenerationProgress, ModelGenerationPanel, type ModelGenerationPanelProps } from "./model-generation-panel";
