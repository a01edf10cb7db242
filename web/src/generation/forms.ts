// The multipart forms of the job kinds. Field order matters to the server's reading, so each
// builder appends in one fixed order. Image fitting is the image views' (it depends on the
// model's limits), so the builders take it as functions.

import { i18n } from "@/i18n";
import { GenerationError } from "./errors";

export interface ModelInputLimits {
  maxInputMegapixels?: number;
  maxInputBytes?: number;
}

export interface ImageSize {
  width: number;
  height: number;
}

export interface ImageFitting {
  // The file fitted to at most `megapixels` (0 or absent: unchanged).
  fitToMegapixels: (file: File, megapixels: number | undefined) => Promise<File>;
  // The file fitted to the model's megapixel and byte limits.
  fitToModel: (file: File, limits: ModelInputLimits) => Promise<File>;
  // The file shrunk so that its long edge is at most `edge` pixels.
  shrinkToLongEdge: (file: File, edge: number) => Promise<File>;
  // The decoded width and height.
  measure: (file: File) => Promise<ImageSize>;
}

export interface PersonalPresetSelection {
  preset_id: string;
  modifier_ids: string[];
}

export interface ReferenceImages {
  objectImages?: readonly File[];
  characterImages?: readonly File[];
  styleImages?: readonly File[];
  // One reference category id per object image, in the same order.
  objectImageRoles?: readonly string[];
}

export interface ImageJobFormValues extends ReferenceImages {
  camera?: Record<string, number> | null;
  prompt: string;
  model: string;
  aspectRatio: string;
  imageSize: string;
  supportsThinkingLevel?: boolean;
  thinkingLevel?: string | null;
  presets?: readonly unknown[];
  personalPresetSelections?: readonly PersonalPresetSelection[];
  params?: Record<string, unknown>;
  // The parameter ids the model declares; values for other ids are not sent.
  declaredParameterIds?: readonly string[];
  baseImage?: File | null;
  masks?: readonly { instruction: string; file: File }[];
  renderPasses?: readonly { id: string; file: File }[];
  maxInputMegapixels?: number;
}

export interface VideoBeat {
  start: number;
  end: number;
  text: string;
  presets?: unknown;
}

export interface VideoJobFormValues extends ReferenceImages {
  prompt: string;
  model: string;
  aspectRatio: string;
  durationSeconds?: number;
  resolution?: string;
  previousInteractionId?: string;
  params?: Record<string, unknown>;
  presets?: readonly unknown[];
  personalPresetSelections?: readonly PersonalPresetSelection[];
  beats?: readonly VideoBeat[];
  avoid?: readonly string[];
  firstFrame?: File | null;
  lastFrame?: File | null;
  referenceVideos?: readonly File[];
  referenceAudios?: readonly File[];
}

export interface VideoEditFormValues extends ReferenceImages {
  prompt: string;
  model: string;
  inputVideo?: File | null;
  previousInteractionId?: string;
  avoid?: readonly string[];
  presets?: readonly unknown[];
  personalPresetSelections?: readonly PersonalPresetSelection[];
  params?: Record<string, unknown>;
}

export interface ThreeDJobFormValues {
  model: string;
  prompt: string;
  sources: readonly File[];
  exclusivePromptOrImage?: boolean;
  maxImages?: number;
  params?: Record<string, unknown>;
  limits?: ModelInputLimits;
}

export const THREE_D_MIN_SOURCE_EDGE = 128;
export const THREE_D_MAX_LONG_EDGE = 5_000;

const notEmpty = (list: readonly unknown[] | undefined): list is readonly unknown[] => list !== undefined && list.length > 0;
const hasKeys = (value: Record<string, unknown> | undefined): value is Record<string, unknown> =>
  value !== undefined && Object.keys(value).length > 0;

function appendFiles(form: FormData, name: string, files: readonly File[] | undefined): void {
  for (const file of files ?? []) form.append(name, file, file.name);
}

// The three reference lists, then the roles when there is exactly one per object image.
function appendReferences(form: FormData, refs: ReferenceImages, fitted: ReferenceImages): void {
  appendFiles(form, "object_images", fitted.objectImages);
  appendFiles(form, "character_images", fitted.characterImages);
  appendFiles(form, "style_images", fitted.styleImages);
  const objects = refs.objectImages ?? [];
  const roles = refs.objectImageRoles ?? [];
  if (objects.length > 0 && roles.length === objects.length) form.append("object_image_roles", JSON.stringify(roles));
}

function declaredParams(values: ImageJobFormValues): Record<string, unknown> | undefined {
  const { params, declaredParameterIds } = values;
  if (!params || !declaredParameterIds) return params;
  return Object.fromEntries(Object.entries(params).filter(([id]) => declaredParameterIds.includes(id)));
}

export async function build_image_job_form(values: ImageJobFormValues, fitting: Pick<ImageFitting, "fitToMegapixels">): Promise<FormData> {
  const fit = (file: File) => fitting.fitToMegapixels(file, values.maxInputMegapixels);
  const fitAll = (files: readonly File[] | undefined) => Promise.all((files ?? []).map(fit));
  const form = new FormData();
  if (values.camera) form.append("camera", JSON.stringify(values.camera));
  form.append("prompt", values.prompt);
  form.append("model", values.model);
  form.append("aspect_ratio", values.aspectRatio);
  form.append("image_size", values.imageSize);
  if (values.supportsThinkingLevel && values.thinkingLevel) form.append("thinking_level", values.thinkingLevel);
  if (notEmpty(values.presets)) form.append("presets", JSON.stringify(values.presets));
  if (notEmpty(values.personalPresetSelections)) {
    form.append("personal_preset_selections", JSON.stringify(values.personalPresetSelections));
  }
  const params = declaredParams(values);
  if (hasKeys(params)) form.append("params", JSON.stringify(params));
  if (values.baseImage) {
    const base = await fit(values.baseImage);
    form.append("base_image", base, base.name);
  }
  appendReferences(form, values, {
    objectImages: await fitAll(values.objectImages),
    characterImages: await fitAll(values.characterImages),
    styleImages: await fitAll(values.styleImages),
  });
  const masks = values.masks ?? [];
  if (masks.length > 0) {
    form.append("mask_texts", JSON.stringify(masks.map((m) => m.instruction)));
    appendFiles(form, "mask_images", await fitAll(masks.map((m) => m.file)));
  }
  const passes = values.renderPasses ?? [];
  if (passes.length > 0) {
    form.append("render_pass_ids", JSON.stringify(passes.map((p) => p.id)));
    appendFiles(form, "render_pass_images", await fitAll(passes.map((p) => p.file)));
  }
  return form;
}

export function build_video_job_form(values: VideoJobFormValues): FormData {
  const form = new FormData();
  form.append("prompt", values.prompt);
  form.append("model", values.model);
  form.append("aspect_ratio", values.aspectRatio);
  if (values.durationSeconds !== undefined && values.durationSeconds > 0) {
    form.append("duration_seconds", String(values.durationSeconds));
  }
  if (values.resolution) form.append("resolution", values.resolution);
  if (values.previousInteractionId) form.append("previous_interaction_id", values.previousInteractionId);
  if (hasKeys(values.params)) form.append("params", JSON.stringify(values.params));
  if (notEmpty(values.presets)) form.append("presets", JSON.stringify(values.presets));
  if (notEmpty(values.personalPresetSelections)) {
    form.append("personal_preset_selections", JSON.stringify(values.personalPresetSelections));
  }
  if (notEmpty(values.beats)) form.append("beats", JSON.stringify(values.beats));
  if (notEmpty(values.avoid)) form.append("avoid", JSON.stringify(values.avoid));
  if (values.firstFrame) form.append("base_image", values.firstFrame, values.firstFrame.name);
  if (values.lastFrame) form.append("last_frame", values.lastFrame, values.lastFrame.name);
  appendReferences(form, values, values);
  appendFiles(form, "reference_videos", values.referenceVideos);
  appendFiles(form, "reference_audios", values.referenceAudios);
  return form;
}

// A form the job client refuses before any call, told in the interface language.
const refused = (key: string) => new GenerationError(i18n.t(key));

// An extension needs an input video, no previous interaction and 3 to 10 whole seconds.
export function check_extension_request(values: VideoEditFormValues, addedSeconds: number | undefined): void {
  if (addedSeconds === undefined) return;
  const valid =
    !!values.inputVideo &&
    !values.previousInteractionId &&
    Number.isInteger(addedSeconds) &&
    addedSeconds >= 3 &&
    addedSeconds <= 10;
  if (!valid) throw refused("generationApi.invalidExtension");
}

export function build_video_edit_form(values: VideoEditFormValues, addedSeconds?: number): FormData {
  check_extension_request(values, addedSeconds);
  const form = new FormData();
  if (addedSeconds !== undefined) {
    form.append("video_operation", "extend");
    form.append("duration_seconds", String(addedSeconds));
    form.append("resolution", "720p");
    form.append("aspect_ratio", "16:9");
  }
  form.append("prompt", values.prompt);
  form.append("model", values.model);
  if (values.inputVideo) form.append("input_video", values.inputVideo, values.inputVideo.name);
  if (values.previousInteractionId) form.append("previous_interaction_id", values.previousInteractionId);
  if (notEmpty(values.avoid)) form.append("avoid", JSON.stringify(values.avoid));
  if (notEmpty(values.presets)) form.append("presets", JSON.stringify(values.presets));
  if (notEmpty(values.personalPresetSelections)) {
    form.append("personal_preset_selections", JSON.stringify(values.personalPresetSelections));
  }
  if (hasKeys(values.params)) form.append("params", JSON.stringify(values.params));
  appendReferences(form, values, values);
  return form;
}

export async function build_3d_job_form(values: ThreeDJobFormValues, fitting: ImageFitting): Promise<FormData> {
  const prompt = values.prompt.trim();
  const exclusive = values.exclusivePromptOrImage ?? true;
  const maxImages = values.maxImages ?? 1;
  const { sources } = values;
  if (sources.length > maxImages) throw refused("generationApi.tooManyImages");
  if (exclusive) {
    if ((prompt !== "") === sources.length > 0) throw refused("generationApi.promptOrImage");
  } else if (prompt === "") {
    throw refused("generationApi.promptRequired");
  }
  const form = new FormData();
  form.append("model", values.model);
  if (prompt !== "") form.append("prompt", prompt);
  for (const [index, source] of sources.entries()) {
    const { width, height } = await fitting.measure(source);
    if (width < THREE_D_MIN_SOURCE_EDGE || height < THREE_D_MIN_SOURCE_EDGE) {
      throw refused("generationApi.sourceTooSmall");
    }
    const shrunk = await fitting.shrinkToLongEdge(source, THREE_D_MAX_LONG_EDGE);
    const fitted = await fitting.fitToModel(shrunk, values.limits ?? {});
    form.append(index === 0 ? "base_image" : "object_images", fitted, shrunk.name);
  }
  if (hasKeys(values.params)) form.append("params", JSON.stringify(values.params));
  return form;
}

export interface ToolJobFormValues {
  model: string;
  source: File;
  params?: Record<string, unknown>;
  limits?: ModelInputLimits;
  prompt?: string;
}

export async function build_tool_job_form(values: ToolJobFormValues, fitting: Pick<ImageFitting, "fitToModel">): Promise<FormData> {
  const form = new FormData();
  form.append("model", values.model);
  const prompt = values.prompt?.trim() ?? "";
  if (prompt !== "") form.append("prompt", prompt);
  if (hasKeys(values.params)) form.append("params", JSON.stringify(values.params));
  const fitted = await fitting.fitToModel(values.source, values.limits ?? {});
  form.append("base_image", fitted, values.source.name || "source.png");
  return form;
}
